// Owner of the libraries' precompiled header: a library, so that the header is compiled with the
// same position-independent-code flags as the libraries that reuse it.

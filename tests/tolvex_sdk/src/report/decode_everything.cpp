/*
 * Feeds one byte string to each decoder in turn and discards every result, so only crashes, hangs
 * or sanitizer reports count. ReadBare reads a package's fields directly, ReadValue reads the
 * bytes as one struct value, and a request package that decodes also has each of its events
 * decoded as an EventRecord.
 */
#include "tests/tolvex_sdk/src/report/decode_everything.h"

#include <string>

#include "tolvex_sdk/src/report/gzip.h"
#include "tolvex_sdk/src/report/package.h"
#include "tolvex_sdk/src/report/report_structures.h"

namespace report_fuzz {

using namespace Tolvex;

namespace {

template <typename Package>
void ReadBare(std::string_view bytes) {
  TagPackStream stream;
  Package package;
  if (stream.SetContent(bytes) == kTagPackOk) package.ReadFields(stream);
}

template <typename Struct>
void ReadValue(std::string_view bytes) {
  TagPackStream stream;
  Struct object;
  if (stream.SetContent(bytes) == kTagPackOk) stream.ReadStruct(object, 0, true);
}

}  // namespace

void DecodeEverything(std::string_view bytes) {
  {
    TagPackStream stream;
    RequestPackage package;
    if (stream.SetContent(bytes) == kTagPackOk && package.ReadFields(stream) == kTagPackOk) {
      // Nested events are reached only through a request that parsed, so mutated outer packages
      // still exercise the event decoder.
      for (int32_t i = 0; i < package.events.count(); ++i) ReadValue<EventRecord>(*package.events.element(i));
    }
  }
  ReadBare<SocketRequestPackage>(bytes);
  ReadBare<SocketResponsePackage>(bytes);
  ReadValue<EventRecord>(bytes);
  ReadValue<ResponsePackage>(bytes);
  DecodeReplyEnvelope(bytes);
  DecodeResponsePackage(DecodeSocketResponse(bytes).body);
  std::string inflated;
  GzipDecompress(bytes, inflated);
}

}  // namespace report_fuzz

#include "src/boot/win_main.h"

int main() { return WinMain(); }

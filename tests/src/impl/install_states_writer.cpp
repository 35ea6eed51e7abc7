// A second process that publishes install-status records the way the engine does: one command
// per line on standard input, one answer line each.
//   "ping"                       -> "pong"
//   "write <writer> <rounds>"    -> the number of records that were not stored
// Each record of a round goes to its own package "<writer>.p<j>" (j = 0..3) with the state
// {"round":r,"writer":"<writer>"}, each on a connection of its own.
#include <iostream>
#include <sstream>
#include <string>

#include "src/impl/install_states_db.h"
#include "utils/client_paths.h"

int main() {
  ClientPaths::Instance().Init(L"Zerivivo");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream command(line);
    std::string verb;
    command >> verb;
    if (verb == "ping") {
      std::cout << "pong" << std::endl;
    } else if (verb == "write") {
      std::string writer;
      int rounds = 0;
      command >> writer >> rounds;
      int failed = 0;
      for (int round = 0; round < rounds; ++round) {
        for (int j = 0; j < 4; ++j) {
          const std::string state = "{\"round\":" + std::to_string(round) + ",\"writer\":\"" + writer + "\"}";
          if (!SaveInstallState(OpenInstallStatesDb(), writer + ".p" + std::to_string(j), state)) ++failed;
        }
      }
      std::cout << failed << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  return 0;
}

// A second process for the backend tests: `wait` stays until it is ended, `acquire APP_ID` takes
// the single-instance lock and exits with 10 (primary), 11 (handed over), 12 (unlocked), 13 (error).
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/single_instance.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "wait") == 0) {
    Sleep(INFINITE);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "acquire") == 0) {
    using hinto::platform::SingleInstance;
    auto role = SingleInstance::acquire(argv[2], argc, argv);
    if (!role.ok()) return 13;
    int code = *role == SingleInstance::Role::primary ? 10 : *role == SingleInstance::Role::handed_over ? 11 : 12;
    SingleInstance::release();
    return code;
  }
  return 2;
}

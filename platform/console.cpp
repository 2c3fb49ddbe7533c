#include "platform/console.h"

#include "platform/platform.h"

namespace ternavox {

// The prompt before it is flushed by the key read, once the terminal is ready for the key.
int getch() {
  return platform::Current().ReadKey();
}

}  // namespace ternavox

/*
 * Ignores SIGPIPE only while its handler is still the default, so a handler the program set itself
 * stays.
 */
#include "net/broken_pipe.h"

#include <signal.h>

namespace fw {

void IgnoreBrokenPipe() {
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace fw

#include "net/broken_pipe.h"

namespace fw {

// Windows reports a closed connection as a send error; there is no signal.
void IgnoreBrokenPipe() {}

}  // namespace fw

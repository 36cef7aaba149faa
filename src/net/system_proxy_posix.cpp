#include "net/system_proxy.h"

namespace fw::net_detail {

// Linux has no system proxy setting beyond the environment, which libcurl reads.
ProxyChoice ChooseProxy(const std::string&) { return {}; }

}  // namespace fw::net_detail

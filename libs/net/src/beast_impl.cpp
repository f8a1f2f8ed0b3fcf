// The compiled parts of Boost.Beast and asio's TLS (separate compilation), in a file of their own
// so that they build beside the transport files rather than after them.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>

#pragma once

// The wire form of the resolver's one question (an A record of class IN) and the reading of
// its answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/tcpip/addr.h"

namespace zelko::tcpip {

// A query with id `id`, recursion desired, one question for the A record of `name`; empty
// labels (leading, trailing or doubled dots) are skipped. Labels must be checked with
// ValidDNSName first: a longer one would be read back as a pointer or another length.
std::string BuildDNSQuery(uint16_t id, std::string_view name);

// True when every label of `name` fits the wire's 63 bytes and there is at least one.
bool ValidDNSName(std::string_view name);

// The address of the first answer record of type A, class IN and 4 data bytes in a reply to
// the query `id`. None for another id, a reply without the response bit, a response code
// other than 0, no such record, or a reply that ends inside its questions or records.
std::optional<IP> ParseDNSA(std::string_view reply, uint16_t id);

}  // namespace zelko::tcpip

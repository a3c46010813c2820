#pragma once
// A numeric IP address in one spelling, as inet_ntop writes it, an IPv4 address mapped into IPv6
// as IPv4: how the servers compare a peer with the addresses they allow, and how the options tell
// an address from a name (no name is looked up before anything starts).
#include <string>

// Empty when text is not a numeric address.
std::string NormalisedAddress(const std::string& text);

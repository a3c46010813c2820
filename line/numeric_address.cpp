/*
 * Parses the text to binary as IPv4, then as IPv6, and prints it back, so equal addresses compare
 * equal as strings.
 */
#include "line/numeric_address.h"

#include <arpa/inet.h>

std::string NormalisedAddress(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    char buffer[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &v4, buffer, sizeof buffer);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return {};
  char buffer[INET6_ADDRSTRLEN];
  // The IPv4 address is bytes 12 to 15 of the mapped one.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return inet_ntop(AF_INET, &v6.s6_addr[12], buffer, sizeof buffer);
  return inet_ntop(AF_INET6, &v6, buffer, sizeof buffer);
}

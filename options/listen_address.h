#pragma once
// Where a server of ours listens and whom it takes, as the options write them: [ADDRESS:]PORT
// (127.0.0.1 unless given, [ADDRESS]:PORT for IPv6) and ADDR[,ADDR...], numeric addresses only,
// so that no name is looked up before anything starts.
#include <string>
#include <string_view>
#include <vector>

struct ListenAddress {
  std::string address = "127.0.0.1";
  int port = 0;
};

// False with why in error; option names the option in the message ("--modbus"). Without quote
// the reason names no part of the value (a value read from a configuration file).
bool ParseListenAddress(std::string_view value, std::string_view option, bool quote, ListenAddress& listen,
                        std::string& error);
// Appends each address to peers.
bool ParsePeerList(std::string_view value, std::string_view option, bool quote, std::vector<std::string>& peers,
                   std::string& error);

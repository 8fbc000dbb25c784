// dsping's steps: the port-range parser and the printer of the data servers' identity
// answers (key-value datagrams).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

class DatagramPacket;

namespace dsping {

// Reads one command-line argument: a port (number or service name) or "low:high" with at
// most 10 between them. Appends the ports to `ports` and what the port list shows to
// `listed` (" <argument>" for a single port, " <n>" per port of a range); false for an
// invalid range, with nothing appended.
bool parsePortRange(const std::string& argument, std::vector<unsigned short>& ports, std::string& listed);

// The text as the terminal may show it: bytes below 0x20 other than TAB, 0x7F and
// 0x80-0x9F become "\xHH".
std::string printable(const std::string& text);

// One numbered block: "DataServer n", the address, port and identity items (or
// "\t<invalid packet>"), and the empty line after it.
void printAnswer(std::ostream& os, int number, const DatagramPacket& answer);

// "N DataServer(s) responded:" and two newlines.
void printCount(std::ostream& os, int count);

// "\tuptime:\t\t%d day%s %d:%02d:%02d" for an uptime in seconds.
std::string uptimeLine(int seconds);

// The request payload: one item, key 0, the kit seconds modulo 2^32 big-endian.
std::string requestPayload(unsigned long kitSeconds);

}  // namespace dsping

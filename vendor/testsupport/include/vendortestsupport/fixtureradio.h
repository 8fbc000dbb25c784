// Configuration rows over the fixture network (fixturenetwork.h, whose vt_keys and
// vt_antennas views they read) for the reports that fold, total or prepare their rows:
// trunk groups with radios of every technology and state, cell locations and antenna
// heights, retry lists (seven entries on antenna 1, two on antenna 2), SS flags, channels
// on the radios, channel-set plans 1 and 2 with their sets, CDMA neighbour lists, channel
// elements, DCC/MAC and dynamic power rows; hrx_ent_cell gives ECP 3's cells series 2 and
// the others series 1.
#pragma once

#include <string>
#include <vector>

namespace tvtest {

std::vector<std::string> radioFixtureSql();

}  // namespace tvtest

// The voice LAFs of the fixture network (fixturenetwork.h) and what their reports read, as
// SQL statements to run after the network's; and one LAF report run as the report program
// runs a report made per instance.
//
// Entity 5 "VoiceLAF" under the antennas. LAFs (instance, antenna, local key, cell series):
//   110111  antenna 11011 (System 1, ECP 10, cell 1, antenna 1)  key 3  series 2
//   110221  antenna 11022 (System 1, ECP 10, cell 2, antenna 2)  key 1  series 3
//   102121  antenna 10212 (System 1, ECP 2, cell 1, antenna 2)   key 2  series 4
//   103111  antenna 10311 (System 2, ECP 3, cell 1, antenna 1)   key 1  series 5
// Head rows per LAF (trunk groups "A<laf>", "T<laf>", "P<laf>", "H<laf>", "R<laf>"), per cell
// (CDMA PPTG "PP<cell instance>", DCS 100 + cell), locations of the cells and of the LAFs'
// antennas, data-collection times per ECP, and neighbour entries naming the LAFs' cells.
#pragma once

#include <string>
#include <vector>

class HarnexConfigReport;
class HarnexReportInfo;
class ReportDataManager;
class XMLQueryInterface;

namespace tvtest {

std::vector<std::string> lafNetworkSql();

// The LAFs grown by what their channel reports read (after lafNetworkSql's statements):
// plan 1 with sets 1 "A" (channels 200, 221, 242), 2 "B" (300, 321) and 3 "C" (201, 400,
// 421), plan 2 with set 1 "Z" (200); radios (hrx_cfg_laf_radio) of
//   110111  200 amps, 221 tdma, 300 AMPS (growth): sets A and B
//   110221  200 tdma, 500 amps (in no set)
//   103111  200 amps
//   102121  201 amps (code "A"), 400 tdma, 321 tdma (code "", unequipped): sets B and C
// so channel 200 of LAF 110111 is reused by two other cells and channel 201 lies next to
// it at a third; DCA flags (hrx_cfg_ctm_info, time slot 0, plus a slot-1 row that differs)
// for every radio but 300 of LAF 110111.
std::vector<std::string> lafChannelSql();

// The LAF made active with its series (-1: not handed in), then in a data transaction and
// the report's own TransactionQuery: configure, generate, populateSteeringData, the
// steering data to a "SteeringFile" stream, commit, the transaction stopped. Exceptions of
// the report pass out after the transaction is stopped.
void runLafReport(HarnexConfigReport& report, ReportDataManager& dataManager,
                  XMLQueryInterface& connection, HarnexReportInfo& info, int lafInstance,
                  int series);

}  // namespace tvtest

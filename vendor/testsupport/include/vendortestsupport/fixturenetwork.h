// The fixture network of the configuration report tests, as SQL statements: 2 Systems
// (instances 100 and 200, local keys 1 and 2), 3 ECPs (110, 102 under System 100 and 103
// under System 200, local keys 10, 2, 3), 2 cells per ECP (instance ecp * 10 + n, local
// key n) and 2 antennas per cell (cell * 10 + n), in the configuration context 'C' (id 1),
// with names "Cell <ecp>-<n>" / "Ant <ecp>-<cell>-<n>" and labels; load times for ECPs 102
// (two rows, the later one first by time) and 103; one configuration row per cell or
// antenna in each table report's table. Scenarios in pm_scenario_instance: 1 both
// Systems, 2 ECP 110, 3 ECP 103, 4 System 100.
#pragma once

#include <string>
#include <vector>

namespace tvtest {

std::vector<std::string> fixtureNetworkSql();

}  // namespace tvtest

// The trace switch of the planner: UDR_TRACE, read once.
#pragma once

int udrTrace();

// The kind of data the report engine asks a field expression for. Field expressions treat
// 2 (values of the report's own rows: no hub in front of the path) and 64 (values of the
// strategy's summary package) apart from every other value.
#pragma once

using ReportDataType = int;

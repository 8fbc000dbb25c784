// The parts of a sheet that come from the report's own definition: the two heading rows
// and the closing control block with its write check.
#pragma once

class HarnexConfigReport;

// Heading row 1 ("HEADINGS.FIRST.COLUMN") and row 2 ("HEADINGS.SECOND.COLUMN"): each
// column's Name and a tab, then a line end; answers the number of row-2 columns.
int definitionHeadings(HarnexConfigReport& report);
// One heading row from the columns at `path`; answers their number.
int definitionHeadingRow(HarnexConfigReport& report, const char* path);
// The control block, then the stream flushed and checked once: a write that failed at any
// point throws "Unable to write all of the report - check disk space".
void closeDefinitionSheet(HarnexConfigReport& report, int columns, int rows);

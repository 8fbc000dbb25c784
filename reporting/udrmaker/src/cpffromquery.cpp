#include "udrmaker/cpffromquery.h"

CPFFromQuery::CPFFromQuery(RWDBConnection connection, const RWEString& name, const RWEString& dateTimeFormat)
    : XMLBulkQuery(connection, name, dateTimeFormat, 1000) {}

CPFFromQuery::~CPFFromQuery() = default;

char CPFFromQuery::dataSeparator() { return '|'; }

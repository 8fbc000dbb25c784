#include "statusinfo/informersources.h"

DataServerSource::~DataServerSource() = default;
QueryControllerSource::~QueryControllerSource() = default;

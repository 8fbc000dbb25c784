#include "qiface/cvsender.h"
#include "qiface/xmlqueryinterface.h"

CvSender::~CvSender() = default;
XMLQueryInterface::~XMLQueryInterface() = default;

#include "formula/expstateinitializer.h"

CvExpStateInitializer::~CvExpStateInitializer() = default;

#include "edsrepo/edsrepositoryfactory.h"

#include "edsrepo/edsasciirepository.h"
#include "edsrepo/edsodbcrepository.h"

CvEDSRepositoryFactory::~CvEDSRepositoryFactory() = default;

CvRepository* CvEDSRepositoryFactory::create(CvRepository::Type type, CvPackage* package) {
    if (type == CvRepository::EDSASCII) return new CvEDSAsciiRepository(package, connectionPolicy);
    if (type == CvRepository::EDSODBC) return new CvEDSOdbcRepository(package, connectionPolicy);
    return CvStdRepositoryFactory::create(type, package);
}

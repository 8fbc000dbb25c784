#include "edsrepo/edsrepositoryfactory.h"

#include "edsrepo/edsasciirepository.h"

CvEDSRepositoryFactory::~CvEDSRepositoryFactory() = default;

CvRepository* CvEDSRepositoryFactory::create(CvRepository::Type type, CvPackage* package) {
    if (type == CvRepository::EDSASCII) return new CvEDSAsciiRepository(package, connectionPolicy);
    return CvStdRepositoryFactory::create(type, package);
}

// The object model of the relation-function tests and of the aggregate examples of
// exprcalc: areas with their cells, cells with their carriers and neighbours.
#pragma once

#include <memory>
#include <sstream>

#include "fixture/fixturemodel.h"

namespace ftest {

inline const char* aggregateModelText() {
    return R"(# areas, their cells and the cells' carriers
collection areas
attribute name STRING
relation cells many cells
relation hub one cells
object north name=North cells=c1,c2,c3,c4,c5,c6,c7,c8 hub=c1
object south name=South
object mixed name=Mixed cells=c1,c9,c9 hub=c9
object big name=Big cells=b1,b2,b3
object wide name=Wide cells=i1,i2
object narrow name=Narrow cells=i3
object lower name=Lower cells=i4

collection cells
attribute load DOUBLE
attribute calls INT
attribute label STRING
attribute counter DOUBLE
relation carriers many carriers
relation area one areas
relation neighbours many cells
object c1 load=2 label=b area=north carriers=k1,k2,k3,k4 neighbours=c2,c4,c3
object c2 load=4 label=d area=north
object c3 load=4 label=a counter=3 area=north
object c4 load=4 label=a counter=4 area=north
object c5 load=5 label=c area=north
object c6 load=5 area=north
object c7 load=7 area=north
object c8 load=9 area=north
object c9 load=null label=null area=mixed
object b1 counter=1000000001 area=big
object b2 counter=1000000002 area=big
object b3 counter=1000000003 area=big
object i1 calls=2147483647 area=wide
object i2 calls=1 area=wide
object i3 calls=-2147483644 area=narrow
object i4 calls=-2147483645 area=lower

collection carriers
attribute traffic DOUBLE
attribute active INT
attribute kind STRING
object k1 traffic=10 active=1 kind=x
object k2 traffic=20 active=1 kind=y
object k3 traffic=20 active=0 kind=x
object k4 traffic=30 kind=x
)";
}

inline std::unique_ptr<FixtureModel> aggregateModel() {
    auto model = std::make_unique<FixtureModel>();
    std::istringstream in(aggregateModelText());
    model->load(in);
    return model;
}

}  // namespace ftest

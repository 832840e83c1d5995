// The failure ends of the name look-ups. In a constant evaluation (a class's tables
// being resolved while it is compiled) calling them stops the build; a look-up at
// run time (find_record_call with a name from elsewhere) returns nullptr after them.
#include "vdi/framework/device_calls.h"
#include "vdi/framework/properties.h"

namespace vt::vdi {

void no_record_export_of_that_name() {}
void no_field_of_that_name_in_the_record() {}
void no_capability_record_has_that_field() {}

}  // namespace vt::vdi

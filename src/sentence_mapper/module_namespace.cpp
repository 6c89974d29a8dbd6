// The namespace of the sentence_mapper module (see module.hpp). It lives with
// the sources both the module and the C++ tests link.
#include "sentence_mapper/module.hpp"

namespace sm {

zv::module_namespace space;

}  // namespace sm

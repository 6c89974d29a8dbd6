// The harness itself: calls made through the module dict reach the installed
// module's functions and the host stand-in.
#include "harness.hpp"

TEST_CASE("calls through the module dict reach the installed module", "[harness]") {
    py::object tables = test::eval("__import__('zorvane.modules.nlp.nlp_chat_logic.initialize_SRO_schema', "
                                   "fromlist=['x']).initialize_SRO_schema_data_model_in_memory_db(None, None, None)");
    py::object rows = sm::call("obtain_entity_type_metadata", "customers", tables[py::int_(0)]);
    CHECK(py::len(rows) == 1);
    CHECK(sm::global("_SQL_RESERVED_WORDS").contains("ORDER"));
}

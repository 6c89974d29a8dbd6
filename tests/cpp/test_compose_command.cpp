// Composition of a whole sentence schema into an RQL or SQL command.
#include "where_fixture.hpp"

#include <iostream>

using where_test::conversion;
using where_test::run_sql;
using where_test::text;

namespace {

// Only the first element of the returned tuple, the command text, is kept.
std::string composed(sm::QueryConversion& qc, const std::string& schema) {
    return text(qc.compose_executable_query_command(test::eval(schema))[py::int_(0)]);
}

}  // namespace

// This case prints the repr of each composed command for SQL and RQL and asserts nothing. It fails
// only if composition throws.
TEST_CASE("explore", "[explore]") {
    auto qc = conversion();
    for (const char* d : {"SQL", "RQL"}) {
        std::string dialect = std::string("'") + d + "'";
        std::cout << test::repr(py::str(composed(qc, "sentence(" + dialect + ", subjects=[[ent('orders', 'O')]], objects=[[ent('customers', 'C', cls='object')]], relations=[[rel('orders', 'O', 'customer', 'customers', 'C')]], attributes=[[attr('city', 'A', 'customers', 'C', [['not', 'Paris']])]])"))) << "\n";
        // Combines a 'top 5' row limit, a descending order and a grouping attribute.
        std::cout << test::repr(py::str(composed(qc, "sentence(" + dialect + ", subjects=[[ent('customers', 'C', [['top', '5']])]], orders=[[ent('customers', 'C', [['descending']])]], groups=[[attr('country', 'G', 'customers', 'C')]])"))) << "\n";
        std::cout << test::repr(py::str(composed(qc, "sentence(" + dialect + ", relations=[[rel('orders', 'O', 'customer', 'customers', 'C')]])"))) << "\n";
        // A subject with a blank variable.
        std::cout << test::repr(py::str(composed(qc, "sentence(" + dialect + ", subjects=[[ent('customers', ' ')]])"))) << "\n";
    }
}

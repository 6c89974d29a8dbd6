/*
 * Lists the databases a calling context may address and corrects a database name an agent asked
 * for. Both listings read vq_get_db_connectors_plus_app_own_db, and its first connector counts as
 * the current database. resolve_database_name tries, in order, exact membership, the sole
 * available name, a normalised substring match in either direction, and then the current database
 * if it is listed. Each correction comes with a note that explains it; when every step fails, name
 * and note are both None.
 */
#include "ask_responder/agent_tools/database_names.hpp"

#include "ask_responder/module.hpp"
#include "common/texts.hpp"

#include <string>

namespace ar {
namespace {

// The host's list includes its own database, so the application's data is a
// valid answer and target too.
py::object connectors_of(py::handle calling_class) {
    return call("vq_get_db_connectors_plus_app_own_db", calling_class);
}

// Lower case (Python's, so "K" signs and the like fold as Python folds them),
// then only a-z and 0-9: "Orders_DB", "orders-db" and "ORDERS DB" meet.
std::string normalised(py::handle name) {
    // Characters outside ASCII letters and digits are dropped after lowering, so a name made only
    // of such characters normalises to the empty string, which the similarity step never accepts
    // as the wanted name.
    std::string lowered = zv::call_method(name, ZV_TEXT("lower")).cast<std::string>();
    std::string kept;
    for (char c : lowered) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) kept += c;
    }
    return kept;
}

std::string text(py::handle value) { return zv::str(value); }

}  // namespace

py::object get_current_database_name(py::object calling_class) {
    py::object connectors = connectors_of(calling_class);
    // No connectors means no current database, and resolve_database_name then finds None absent
    // from the list.
    if (py::len(connectors) == 0) return py::none();
    // The first connector in the host's order is taken as the current one.
    return connectors[py::int_(0)].attr("database_name");
}

py::list get_all_database_names(py::object calling_class) {
    py::list names;
    // Names keep connector order; duplicates are kept too.
    for (py::handle connector : connectors_of(calling_class)) names.append(connector.attr("database_name"));
    return names;
}

DatabaseNameResolution resolve_database_name(py::object requested_name, py::object available_database_names,
                                             py::object calling_class) {
    py::object none = py::none();
    // A None or empty list leaves nothing to resolve to, so the name is dropped without a note.
    if (available_database_names.is_none() || !zv::truthy(available_database_names)) return {none, none};
    // An exact match passes unchanged and without a note.
    if (zv::contains(available_database_names, requested_name)) return {requested_name, none};
    const std::string dash = " \u2014 ";
    // A single candidate wins outright whatever was asked, even an empty or None name.
    if (py::len(available_database_names) == 1) {
        py::object only = available_database_names[py::int_(0)];
        std::string note = "database_name '" + text(requested_name) + "' not recognized" + dash +
                           "only one valid database available ('" + text(only) + "'), using it automatically.";
        return {only, py::str(note)};
    }
    // Empty or None names skip the similarity step and go straight to the default.
    if (zv::truthy(requested_name)) {
        std::string wanted = normalised(requested_name);
        for (py::handle candidate : available_database_names) {
            std::string offered = normalised(candidate);
            // A substring test in either direction on normalised forms: "orders" matches
            // "Orders_DB" ("ordersdb" contains "orders"), and "sales_orders_db" matches
            // "orders_db". The first listed candidate that matches wins.
            if (!wanted.empty() && (offered.find(wanted) != std::string::npos ||
                                    wanted.find(offered) != std::string::npos)) {
                std::string note = "database_name '" + text(requested_name) + "' not recognized" + dash +
                                   "matched to '" + text(candidate) + "' by name similarity.";
                return {py::reinterpret_borrow<py::object>(candidate), py::str(note)};
            }
        }
    }
    // Last resort: the current database, but only if it is itself among the valid names.
    py::object current = late::get_current_database_name(calling_class);
    if (zv::contains(available_database_names, current)) {
        std::string listed = zv::str(py::repr(py::list(available_database_names)));
        std::string note = "database_name '" + text(requested_name) + "' not recognized and no close match among " +
                           listed + dash + "defaulting to the host app's own database '" + text(current) + "'.";
        return {current, py::str(note)};
    }
    // No match and no listed current database: the ask tool turns this pair into its no-database
    // message.
    return {none, none};
}

void bind_database_names(py::module_& m) {
    m.def("get_current_database_name", &get_current_database_name, py::arg("calling_class"));
    m.def("get_all_database_names", &get_all_database_names, py::arg("calling_class"));
    m.def("_resolve_database_name", &resolve_database_name, py::arg("requested_name"),
          py::arg("available_database_names"), py::arg("calling_class"));
}

}  // namespace ar

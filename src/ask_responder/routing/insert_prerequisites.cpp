// Pre-requisites of an insert. A relation is mandatory when the cardinality
// character on the side of the entity to insert is "1" or "+"; a relation
// with at least one value is fulfilled whatever its cardinality.
#include "ask_responder/routing/insert_prerequisites.hpp"

#include "ask_responder/module.hpp"
#include "common/texts.hpp"

#include <initializer_list>
#include <vector>

namespace ar {

namespace {

// Every report table keeps these ten columns in this order. If an input lacks one, reduced()
// raises KeyError.
constexpr std::initializer_list<const char*> kReportColumns = {
    "SUBJECT_ENTITY_TYPE_NAME", "SUBJECT_ENTITY_TYPE_NAME_LOCALE", "ENTITY_RELATION_NAME_LOCALE",
    "ENTITY_RELATION_NAME",     "OBJECT_ENTITY_TYPE_NAME_LOCALE",  "OBJECT_ENTITY_TYPE_NAME",
    "CARDINALITY",              "COMPOSITE",                       "VALUES_TO_INSERT",
    "RELATION_DIRECTION"};

py::list column_list(std::initializer_list<const char*> names) {
    py::list out;
    for (const char* name : names) out.append(name);
    return out;
}

// table[[columns]]: a new frame, KeyError when one is missing.
py::object reduced(py::handle table, std::initializer_list<const char*> columns) {
    return table.attr("__getitem__")(column_list(columns));
}

// The rows whose flag is set, with their labels (an empty table keeps its columns).
py::object rows_where(py::handle table, const std::vector<bool>& keep) {
    // The mask is a plain list of bools, one per row. Callers build it from the same table's
    // column lists, so its length matches the table's row count.
    py::list mask;
    for (bool k : keep) mask.append(py::bool_(k));
    return table.attr("loc").attr("__getitem__")(mask);
}

bool text_starts_or_ends_with(py::handle text, bool at_start) {
    // A value that is not a string never counts. Example: "1:N" is true when tested at the start
    // and false at the end; "N:1" is the reverse.
    if (!zv::is_str(text)) return false;
    const char* method = at_start ? "startswith" : "endswith";
    return zv::truthy(text.attr(method)(py::make_tuple("1", "+")));
}

py::object escaped(py::handle text) { return zv::lib::html_escape()(py::str(text)); }

py::object translated(py::handle text) { return ar::call("_", text); }

// Concatenates with + starting from "", so every part must be a str.
py::object cat(std::initializer_list<py::object> parts) {
    py::object out = py::str("");
    for (const py::object& part : parts) out = out + part;
    return out;
}

py::str s(const char* text) { return py::str(text); }

// A copy with the columns shown, rows renumbered, headings readable
// ("VALUES_TO_INSERT" heads its column as "Values to insert").
py::object for_display(py::handle table, std::initializer_list<const char*> columns) {
    // reset_index(drop=True) renumbers the rows from 0 and discards the old labels.
    py::object shown = reduced(table, columns).attr("copy")().attr("reset_index")("drop"_a = true);
    py::list headings;
    // Underscores become spaces and the text is capitalized, so SUBJECT_ENTITY_TYPE_NAME_LOCALE
    // becomes "Subject entity type name locale".
    for (const char* column : columns) headings.append(py::str(column).attr("replace")("_", " ").attr("capitalize")());
    shown.attr("columns") = headings;
    return shown;
}

// Counts index entries, so a table that has columns but no rows counts as empty.
bool has_rows(py::handle table) { return py::len(table.attr("index")) > 0; }

}  // namespace

RelationsForInsert obtain_required_possible_relation_for_insert(py::object required_possible_relations,
                                                       py::object required_possible_relations_with_entity_names) {
    // Both inputs are reduced to the report columns. Only the named table decides the three
    // groups; the first input is returned reduced and otherwise as it was.
    py::object required = reduced(required_possible_relations, kReportColumns);
    py::object named = reduced(required_possible_relations_with_entity_names, kReportColumns);

    // The three columns are read into lists and indexed together by row position i.
    py::list values = named[py::str("VALUES_TO_INSERT")].attr("tolist")();
    py::list cardinalities = named[py::str("CARDINALITY")].attr("tolist")();
    py::list directions = named[py::str("RELATION_DIRECTION")].attr("tolist")();
    std::vector<bool> fulfilled, mandatory_missing, optional_missing;
    for (size_t i = 0; i < values.size(); ++i) {
        py::handle cell = values[i];
        // A row without a sequence of values has nothing to count: it joins no group.
        const bool measurable = !cell.is_none() && !zv::is_str(cell) && PySequence_Check(cell.ptr());
        Py_ssize_t n = measurable ? PySequence_Size(cell.ptr()) : -1;
        // PySequence_Size gives -1 when it fails and leaves the Python error set; that pending
        // error is raised here.
        if (measurable && n < 0) throw py::error_already_set();
        // Only the exact strings "to" and "from" count. Any other direction makes the relation
        // optional.
        const bool to = zv::is_str(directions[i]) && zv::eq(directions[i], py::str("to"));
        const bool from = zv::is_str(directions[i]) && zv::eq(directions[i], py::str("from"));
        // Example: direction "to" with "1:N" is mandatory, and so is direction "from" with "N:1".
        // Direction "to" with "N:1" is optional.
        const bool mandatory = (to && text_starts_or_ends_with(cardinalities[i], true)) ||
                               (from && text_starts_or_ends_with(cardinalities[i], false));
        // For a measurable row the three flags exclude each other: n > 0 means fulfilled, and n ==
        // 0 means mandatory or optional missing.
        fulfilled.push_back(measurable && n > 0);
        mandatory_missing.push_back(measurable && n == 0 && mandatory);
        optional_missing.push_back(measurable && n == 0 && !mandatory);
    }
    // The order matches RelationsForInsert: fulfilled, required, mandatory missing, then optional
    // missing.
    return {rows_where(named, fulfilled), required, rows_where(named, mandatory_missing),
            rows_where(named, optional_missing)};
}

py::object render_required_possible_relations_fulfillment(
    py::object fulfilled_possible_relations, py::object insert_command_rset, py::object /*required_possible_relations*/,
    py::object schema_SO_to_insert, py::object self, py::object unfulfilled_mandatory_required_possible_relations,
    py::object unfulfilled_required_possible_relations) {
    // The details stay open unless the insert added rows.
    const bool added_rows = !insert_command_rset.is_none() && zv::truthy(insert_command_rset) &&
                            zv::gt(insert_command_rset.attr("rowcount"), py::int_(0));
    // The details are shown by default unless the rowset is present, truthy and has a rowcount
    // above 0.
    ar::call("render_results_details_header", self, "shown_by_default"_a = !added_rows);

    // Only the fulfilled table shows VALUES_TO_INSERT; the two missing tables have no values to
    // show.
    py::object fulfilled =
        for_display(fulfilled_possible_relations, {"SUBJECT_ENTITY_TYPE_NAME_LOCALE", "ENTITY_RELATION_NAME_LOCALE",
                                                   "OBJECT_ENTITY_TYPE_NAME_LOCALE", "CARDINALITY", "VALUES_TO_INSERT"});
    py::object mandatory_missing =
        for_display(unfulfilled_mandatory_required_possible_relations,
                    {"SUBJECT_ENTITY_TYPE_NAME_LOCALE", "ENTITY_RELATION_NAME_LOCALE", "OBJECT_ENTITY_TYPE_NAME_LOCALE",
                     "CARDINALITY"});
    py::object optional_missing =
        for_display(unfulfilled_required_possible_relations,
                    {"SUBJECT_ENTITY_TYPE_NAME_LOCALE", "ENTITY_RELATION_NAME_LOCALE", "OBJECT_ENTITY_TYPE_NAME_LOCALE",
                     "CARDINALITY"});

    // The entity type's name comes from the schema the user connected; it
    // is escaped wherever it enters the markup.
    py::object type_name = schema_SO_to_insert.attr("schema_entity_type_name");
    py::object name_html = escaped(type_name);
    py::object translated_name_html = escaped(translated(type_name));

    py::object report = py::str("");
    // Missing mandatory rows produce the "cannot be created" heading and their table. Otherwise
    // the READY heading is written, even when every other table is empty.
    if (has_rows(mandatory_missing)) {
        report = cat({report, s("<br>"),
                      s("<h4><i>"),
                      translated(s("Not all mandatory pre-requisites have been fulfilled, so the new entity cannot be "
                                   "created yet. See details below:")),
                      s("</i>"), s(" "), name_html, s("</h4>"), s("<br>"), s("<br>"),
                      translated(s("Please define the following mandatory pre-requisites for")), s(" "),
                      translated_name_html, s("<hr>"), s("<br>"), s("<br>"),
                      ar::call("vq_pretty_df", mandatory_missing), s("<hr>"), s("<br>")});
    } else {
        // The whole READY text, markup and escaped name included, is passed to translation as one
        // string.
        report = cat({report, s("<br>"), s("<h4><i><b>"),
                      translated(cat({s("READY to insert the  "), translated_name_html, s("! </b></i>"),
                                      s("All mandatory pre-requisites have been fulfilled, so the new entity can be "
                                        "created with the following:"),
                                      s("</h4>")})),
                      s("<br>")});
    }
    // The fulfilled table and the optional table below are each added only when they have rows.
    if (has_rows(fulfilled)) {
        report = cat({report, s("<br>"), translated(s("Fulfilled pre-requisites for")), s(" "), translated_name_html,
                      s("<hr>"), s("<br>"), s("<br>"), ar::call("vq_pretty_df", fulfilled), s("<hr>"), s("<br>")});
    }
    if (has_rows(optional_missing)) {
        report = cat({report, s("<br>"),
                      translated(cat({s("Optionally, you could also define the following data entities for "),
                                      translated_name_html})),
                      s("<hr>"), s("<br>"), s("<br>"), ar::call("vq_pretty_df", optional_missing), s("<hr>"),
                      s("<br>")});
    }
    // The footer is rendered before the report is returned, so the caller receives the HTML after
    // both the header and the footer calls.
    ar::call("render_results_details_footer", self);
    return report;
}

}  // namespace ar

// The pre-requisites of an insert (local operations of the sentence router):
// the split of the required relations and the HTML report.
#include "harness.hpp"

#include "ask_responder/module.hpp"
#include "ask_responder/routing/insert_prerequisites.hpp"

#include <string>

using test::eval;
using test::exec;
using test::show;

namespace {

// Ten-column tables in both forms, from (subject, relation, object, cardinality, direction, names) rows;
// the eids form holds one eid per name.
void make_tables(const std::string& rows) {
    // Each call redefines _ip_tables in the tests' namespace. The column order differs from the
    // report's order: EXTRA comes first and RELATION_DIRECTION comes before VALUES_TO_INSERT. The
    // split test then checks that its result drops EXTRA and restores the report's order. In the
    // eids copy, a values tuple such as ('A', 'B') becomes (1, 2), and None stays None.
    exec(R"(
import pandas as _pd
from types import SimpleNamespace as _NS
def _ip_tables(rows, labels=None):
    records = [dict(SUBJECT_ENTITY_TYPE_NAME=s, SUBJECT_ENTITY_TYPE_NAME_LOCALE=s.lower(), ENTITY_RELATION_NAME_LOCALE=r.replace('_', ' '),
                    ENTITY_RELATION_NAME=r, OBJECT_ENTITY_TYPE_NAME_LOCALE=o.lower(), OBJECT_ENTITY_TYPE_NAME=o,
                    CARDINALITY=c, COMPOSITE='', VALUES_TO_INSERT=v, RELATION_DIRECTION=d, EXTRA='x')
               for s, r, o, c, d, v in rows]
    columns = ['EXTRA', 'SUBJECT_ENTITY_TYPE_NAME', 'SUBJECT_ENTITY_TYPE_NAME_LOCALE', 'ENTITY_RELATION_NAME',
               'ENTITY_RELATION_NAME_LOCALE', 'OBJECT_ENTITY_TYPE_NAME', 'OBJECT_ENTITY_TYPE_NAME_LOCALE', 'CARDINALITY',
               'COMPOSITE', 'RELATION_DIRECTION', 'VALUES_TO_INSERT']
    named = _pd.DataFrame(records, columns=columns, index=labels)
    eids = named.copy()
    eids['VALUES_TO_INSERT'] = [None if v is None else tuple(range(1, len(v) + 1)) for v in named['VALUES_TO_INSERT']]
    return eids, named
)");
    // The rows text is spliced in as Python source, so it may carry a keyword such as labels=...;
    // "[]" gives two empty tables. The _0 copies are snapshots that let a test check the split
    // left its inputs unchanged.
    exec("IP_EIDS, IP_NAMED = _ip_tables(" + rows + ")\nIP_EIDS_0, IP_NAMED_0 = IP_EIDS.copy(), IP_NAMED.copy()");
}

// The eids table goes first and the named table second; the fulfilled group's values come back as
// names, so the two arguments cannot be swapped.
ar::RelationsForInsert split() { return ar::obtain_required_possible_relation_for_insert(eval("IP_EIDS"), eval("IP_NAMED")); }

// The repr of the table's ENTITY_RELATION_NAME column as a list, such as "['approved_by',
// 'filed_in']", compared as text.
std::string relations_of(py::handle table) {
    return show(table.attr("__getitem__")("ENTITY_RELATION_NAME").attr("tolist")());
}

// Recording host services of the report.
void install_report_host() {
    // Three attributes of ar are saved in _ip_saved before they are replaced. The replacement for
    // _ wraps every translated text in T[...], which shows which texts went through translation.
    // The header and footer only record their arguments in _ip_calls. Each test that calls this
    // calls restore_report_host at its end.
    exec(R"(
_ip_calls = []
_ip_saved = {n: ar.__dict__[n] for n in ("_", "render_results_details_header", "render_results_details_footer")}
ar._ = lambda text: "T[" + text + "]"
ar.render_results_details_header = lambda self, shown_by_default=None: _ip_calls.append(("header", self, shown_by_default))
ar.render_results_details_footer = lambda self: _ip_calls.append(("footer", self))
_IP_ELEMENT = _NS(schema_entity_type_name="Invoice")
)");
}

// Puts the saved originals back; it needs install_report_host to have run first, since _ip_saved
// is defined only there.
void restore_report_host() { exec("for _n, _v in _ip_saved.items():\n    setattr(ar, _n, _v)"); }

// The rset argument is evaluated as Python, either "None" or a namespace with a rowcount. The
// string 'SELF' is passed in the self position, and the recorded header and footer calls show it
// back.
py::object report(const char* rset) {
    ar::RelationsForInsert groups = split();
    return ar::render_required_possible_relations_fulfillment(
        groups.fulfilled_possible_relations, eval(rset), groups.required_possible_relations, eval("_IP_ELEMENT"),
        py::str("SELF"), groups.unfulfilled_mandatory_required_possible_relations,
        groups.unfulfilled_required_possible_relations);
}

}  // namespace

// Rows that have values to insert are fulfilled: labels 17 and 18. For an empty row, the
// cardinality character on the inserted side decides the group: the first character for 'to', the
// second for 'from'. The row is mandatory when that character is '1' or '+'. For example,
// billed_to '1*' 'to' reads '1' and is mandatory, while invoiced_by '1*' 'from' reads '*' and is
// not. The row 'odd', whose values are None, lands in none of the three groups.
TEST_CASE("relations split by values and by the cardinality on the inserted side", "[insert_prerequisites]") {
    make_tables(R"([
        ('Invoice', 'billed_to', 'Customer', '1*', 'to', ()),
        ('Order', 'invoiced_by', 'Invoice', '1*', 'from', ()),
        ('Order', 'paid_by', 'Invoice', '*+', 'from', ()),
        ('Invoice', 'sent_to', 'Contact', '*+', 'to', ()),
        ('Invoice', 'replaces', 'Invoice', '1+', 'to', ()),
        ('Note', 'about', 'Invoice', '1+', 'from', ()),
        ('Invoice', 'tagged', 'Tag', '**', 'to', ()),
        ('Invoice', 'approved_by', 'Employee', '1*', 'to', ('Ana',)),
        ('Invoice', 'filed_in', 'Folder', '?*', 'to', ('A', 'B')),
        ('Invoice', 'odd', 'Thing', '1*', 'to', None),
    ], labels=list(range(10, 20)))");
    ar::RelationsForInsert groups = split();
    CHECK(relations_of(groups.fulfilled_possible_relations) == "['approved_by', 'filed_in']");
    // paid_by '*+' from reads '+', replaces '1+' to reads '1', and about '1+' from reads '+', so
    // all are mandatory.
    CHECK(relations_of(groups.unfulfilled_mandatory_required_possible_relations) == "['billed_to', 'paid_by', 'replaces', 'about']");
    // invoiced_by and sent_to read '*' on the inserted side, and tagged '**' reads '*' on either
    // side.
    CHECK(relations_of(groups.unfulfilled_required_possible_relations) == "['invoiced_by', 'sent_to', 'tagged']");
    // The first input in full, reduced to the report's columns in their order; labels kept.
    CHECK(relations_of(groups.required_possible_relations) == show(eval("IP_EIDS['ENTITY_RELATION_NAME'].tolist()")));
    // EXTRA is gone, and VALUES_TO_INSERT comes back before RELATION_DIRECTION.
    CHECK(show(groups.required_possible_relations.attr("columns").attr("tolist")()) ==
          "['SUBJECT_ENTITY_TYPE_NAME', 'SUBJECT_ENTITY_TYPE_NAME_LOCALE', 'ENTITY_RELATION_NAME_LOCALE', "
          "'ENTITY_RELATION_NAME', 'OBJECT_ENTITY_TYPE_NAME_LOCALE', 'OBJECT_ENTITY_TYPE_NAME', 'CARDINALITY', "
          "'COMPOSITE', 'VALUES_TO_INSERT', 'RELATION_DIRECTION']");
    // The caller's index labels carry through to the group rather than being reset to 0 and 1.
    CHECK(show(groups.fulfilled_possible_relations.attr("index").attr("tolist")()) == "[17, 18]");
    // The groups show the entity names; the inputs are left as they were.
    CHECK(show(groups.fulfilled_possible_relations.attr("__getitem__")("VALUES_TO_INSERT").attr("tolist")()) == "[('Ana',), ('A', 'B')]");
    CHECK(show(eval("IP_EIDS.equals(IP_EIDS_0) and IP_NAMED.equals(IP_NAMED_0)")) == "True");
}

// Dropping COMPOSITE from the named input makes the split raise a Python error, which reaches C++
// as error_already_set.
TEST_CASE("a table without a report column fails the split", "[insert_prerequisites]") {
    make_tables("[('Invoice', 'billed_to', 'Customer', '1*', 'to', ())]");
    exec("IP_NAMED = IP_NAMED.drop(columns=['COMPOSITE'])");
    CHECK_THROWS_AS(split(), py::error_already_set);
}

// With no relations at all, the whole ready message goes through translation with the type name
// translated inside it; note the two spaces before T[Invoice]. With rset None, the header is asked
// to show the details.
TEST_CASE("with nothing missing the report says the entity is ready", "[insert_prerequisites]") {
    install_report_host();
    make_tables("[]");
    py::object html = report("None");
    CHECK(show(html) == show(py::str(
        "<br><h4><i><b>T[READY to insert the  T[Invoice]! </b></i>All mandatory pre-requisites have been fulfilled, "
        "so the new entity can be created with the following:</h4>]<br>")));
    CHECK(show(eval("_ip_calls")) == "[('header', 'SELF', True), ('footer', 'SELF')]");
    restore_report_host();
}

// In the mandatory heading, the type name follows the translated sentence as plain text. The later
// headings translate it.
TEST_CASE("a missing mandatory relation heads the report, the type's name untranslated there", "[insert_prerequisites]") {
    install_report_host();
    make_tables(R"([('Invoice', 'billed_to', 'Customer', '1*', 'to', ()),
                    ('Invoice', 'approved_by', 'Employee', '?*', 'to', ('Ana Lima',)),
                    ('Invoice', 'tagged', 'Tag', '**', 'to', ())])");
    std::string html = report("None").cast<std::string>();
    CHECK(html.rfind("<br><h4><i>T[Not all mandatory pre-requisites have been fulfilled, so the new entity cannot be "
                     "created yet. See details below:]</i> Invoice</h4><br><br>T[Please define the following mandatory "
                     "pre-requisites for] T[Invoice]<hr><br><br><table", 0) == 0);
    CHECK(html.find("<br>T[Fulfilled pre-requisites for] T[Invoice]<hr><br><br><table") != std::string::npos);
    CHECK(html.find("<br>T[Optionally, you could also define the following data entities for T[Invoice]]<hr><br><br>"
                    "<table") != std::string::npos);
    CHECK(html.find("READY") == std::string::npos);
    // Headings of the shown columns; the values column only in the fulfilled table.
    CHECK(html.find("<th>Values to insert</th>") != std::string::npos);
    CHECK(html.find("<th>Subject entity type name locale</th>") != std::string::npos);
    CHECK(html.find("Ana Lima") != std::string::npos);
    // The last 16 characters are "</table>" (8), "<hr>" (4) and "<br>" (4).
    CHECK(html.substr(html.size() - 16) == "</table><hr><br>");
    restore_report_host();
}

// Element 2 of the first recorded call is the header's shown_by_default. Only a result whose
// rowcount is above zero hides the details; None and rowcount 0 keep them shown.
TEST_CASE("the details are shown unless the insert added rows", "[insert_prerequisites]") {
    install_report_host();
    make_tables("[]");
    for (const char* rset : {"None", "_NS(rowcount=0)", "_NS(rowcount=2)"}) {
        exec("_ip_calls.clear()");
        report(rset);
        INFO(rset);
        CHECK(show(eval("_ip_calls[0][2]")) == (std::string(rset) == "_NS(rowcount=2)" ? "False" : "True"));
    }
    restore_report_host();
}

TEST_CASE("names and values of the user's data are escaped in the report", "[insert_prerequisites]") {
    install_report_host();
    // With _ as the identity, the T[...] markers cannot split or hide a tag that the checks below
    // look for.
    exec("ar._ = lambda text: text\n_IP_ELEMENT = _NS(schema_entity_type_name='<img src=x onerror=alert(1)>')");
    make_tables(R"([('Invoice', 'billed_to', 'Customer', '1*', 'to', ()),
                    ('Invoice', 'approved_by', '<b>Employee</b>', '?*', 'to', ('<script>alert(1)</script>',))])");
    std::string html = report("None").cast<std::string>();
    CHECK(html.find("<script>") == std::string::npos);
    CHECK(html.find("<img") == std::string::npos);
    CHECK(html.find("<b>Employee") == std::string::npos);
    // The element's type name, the object type name and the inserted value each carry markup, and
    // each is expected to appear only in escaped form.
    CHECK(html.find("&lt;img src=x onerror=alert(1)&gt;") != std::string::npos);
    CHECK(html.find("&lt;script&gt;") != std::string::npos);
    restore_report_host();
}

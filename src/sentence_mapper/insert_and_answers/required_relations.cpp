// Required relations of an insert: every relation a new entity of the type
// can take part in, in both directions, and the existing entities that the
// sentence's other results (the data lake) offer for each.
#include "sentence_mapper/insert_and_answers/insert_sentences.hpp"

#include "common/texts.hpp"
#include "sentence_mapper/module.hpp"
#include "sentence_mapper/query_conversion/conversion_helpers.hpp"
#include "sentence_mapper/model_and_matching/text_matching.hpp"
#include "sentence_mapper/schema_resolution/relation_names.hpp"

namespace sm {

using namespace pybind11::literals;

namespace {

py::handle pandas_concat() {
    return zv::lib::pandas_concat();
}

// The candidate rows of the relation listing with the direction column set. The listing
// may hand back a view of the schema table; the column goes on a copy of it.
py::object relations_in_direction(const AllRelationNames& listing, const char* direction) {
    py::object table = listing.possible_relation_names.attr("copy")();
    // Assigning one text sets it on every row; a listing with no rows still gets the column, so
    // the concatenation below keeps it.
    table[py::str("RELATION_DIRECTION")] = py::str(direction);
    return table;
}

// The distinct values of a column, in the order they first appear.
py::list distinct_in_order(py::handle frame, py::handle column) {
    return frame[column].attr("drop_duplicates")().attr("tolist")();
}

// Empty input gives an empty list, so a relation with no values stays empty after trimming.
py::list first_only(py::handle items) {
    py::list out;
    if (py::len(items) > 0) out.append(items[py::int_(0)]);
    return out;
}

}  // namespace

// Lists the relations twice against the same schema table, first with the type as subject and then
// as object, and stacks the two tables; determine_values_for_required_relation then reads each row
// by its position.
py::object InsertSentenceParse::determine_required_possible_relations_for_composing_insert_command(
    py::object schema_SO_to_insert, py::object given_schema_relations) {
    sm::log(1, "");
    sm::log(1, conv::rule(83));
    sm::log(1, "In determine_required_possible_relations_for_composing_insert_command for:");
    sm::log(1, "schema_SO_to_insert:", schema_SO_to_insert);

    py::object type_name = schema_SO_to_insert.attr("schema_entity_type_name");
    // The type as subject: in these rows the new entity is the subject and the related entity type
    // is in the object column.
    AllRelationNames to_listing =
        sm::late::determine_all_relation_names_in_schema(type_name, "", "*", given_schema_relations, "locale"_a = "en",
            zv::omitted(py::make_tuple("CWSource", "CWEType", "CWUser", "is", "Querydefinition")),
            zv::omitted(py::bool_(false)), zv::omitted(py::int_(100)));
    py::object to_rows = relations_in_direction(to_listing, "to");
    // The type as object; a relation from the type to itself fits both listings and so gives one
    // row per direction.
    AllRelationNames from_listing =
        sm::late::determine_all_relation_names_in_schema("*", "", type_name, given_schema_relations, "locale"_a = "en",
            zv::omitted(py::make_tuple("CWSource", "CWEType", "CWUser", "is", "Querydefinition")),
            zv::omitted(py::bool_(false)), zv::omitted(py::int_(100)));
    py::object from_rows = relations_in_direction(from_listing, "from");

    py::list parts;
    parts.append(to_rows);
    parts.append(from_rows);
    // ignore_index renumbers the rows 0 to n-1, so the positional iat writes in
    // determine_values_for_required_relation reach the row whose number is its place in the column
    // lists.
    py::object required_possible_relations = pandas_concat()(parts, "ignore_index"_a = true);

    sm::log(1, "main_relation_name:", from_listing.relation_name);
    sm::log(1, "required_possible_relations:", required_possible_relations);
    sm::log(1, conv::rule(83));
    sm::log(1, "");
    return required_possible_relations;
}

RequiredRelationValues InsertSentenceParse::determine_values_for_required_relation(
    py::object required_possible_relations, py::object given_LLM_SmartDataLake) {
    py::object& table = required_possible_relations;
    py::str values_column("VALUES_TO_INSERT");
    // The column is added before the copy so both tables carry it; each None is replaced row by
    // row below, and an empty table is returned with the column and no values.
    table[values_column] = py::none();
    py::object with_entity_names = table.attr("copy")();
    if (py::len(table.attr("index")) == 0) return {table, with_entity_names};

    py::list directions = table[py::str("RELATION_DIRECTION")].attr("tolist")();
    py::list cardinalities = table[py::str("CARDINALITY")].attr("tolist")();
    py::list object_names = table[py::str("OBJECT_ENTITY_TYPE_NAME")].attr("tolist")();
    py::list object_locale_names = table[py::str("OBJECT_ENTITY_TYPE_NAME_LOCALE")].attr("tolist")();
    py::list subject_names = table[py::str("SUBJECT_ENTITY_TYPE_NAME")].attr("tolist")();
    py::list subject_locale_names = table[py::str("SUBJECT_ENTITY_TYPE_NAME_LOCALE")].attr("tolist")();
    // Positions rather than labels, since iat addresses cells by row and column number.
    py::int_ values_position(table.attr("columns").attr("get_loc")(values_column));
    py::int_ names_position(with_entity_names.attr("columns").attr("get_loc")(values_column));

    for (size_t i = 0; i < directions.size(); ++i) {
        const bool to = zv::eq(directions[i], py::str("to"));
        // The related end is the other side of the relation; the cardinality
        // character is the one on the side of the entity to insert.
        py::object cardinality = cardinalities[i];
        // For a cardinality such as "?*", a "to" row uses "?" and keeps at most one related
        // entity, while a "from" row uses "*" and keeps every one found.
        py::object character = to ? cardinality[py::int_(0)] : cardinality[py::int_(-1)];
        ValuesForRequiredRelation found =
            obtain_values_for_required_relation_from_Data_Lake(to ? object_names[i] : subject_names[i],
                                                               to ? object_locale_names[i] : subject_locale_names[i],
                                                               character, given_LLM_SmartDataLake);
        py::object values_cells = table.attr("iat");
        // Each cell holds a tuple; a relation whose entity type matched no lake column gets an
        // empty one.
        values_cells[py::make_tuple(py::int_(i), values_position)] = py::tuple(found.values_for_required_relation);
        py::object names_cells = with_entity_names.attr("iat");
        names_cells[py::make_tuple(py::int_(i), names_position)] =
            py::tuple(found.values_for_required_relation_with_rset_entity_names);
    }
    return {table, with_entity_names};
}

ValuesForRequiredRelation InsertSentenceParse::obtain_values_for_required_relation_from_Data_Lake(
    py::object schema_object_entity_type_name_required, py::object schema_object_entity_type_name_locale_required,
    py::object schema_object_relation_cardinality, py::object given_DF_DataLake) {
    py::list values_for_required_relation;
    py::list values_for_required_relation_with_rset_entity_names;
    // Only "1" and "?" limit the relation to one entity; any other character keeps every distinct
    // value.
    const bool up_to_one_value_allowed_in_relation = zv::eq(schema_object_relation_cardinality, py::str("1")) ||
                                                     zv::eq(schema_object_relation_cardinality, py::str("?"));

    // Each pair is a result set and its DataFrame; a later frame with a matching column replaces
    // the values taken from an earlier one.
    for (py::handle pair : given_DF_DataLake) {
        py::object rset = pair[py::int_(0)];
        py::object frame = pair[py::int_(1)];
        // Built on a copy, so frame keeps its eids for the values list.
        py::object names_frame = sm::call("replace_df_values_with_rset_entity_names", frame.attr("copy")(), rset);
        if (py::len(frame.attr("index")) == 0) continue;

        py::list column_names = frame.attr("columns").attr("tolist")();
        // The schema name is tried first; the locale name only when the schema name finds no
        // column.
        TextMatch match = sm::late::best_text_match(schema_object_entity_type_name_required, column_names, 99);
        if (!zv::truthy(match.match_found))
            match = sm::late::best_text_match(schema_object_entity_type_name_locale_required, column_names, 99);
        if (zv::truthy(match.match_found)) {
            py::object column = match.best_match_text;
            values_for_required_relation = distinct_in_order(frame, column);
            values_for_required_relation_with_rset_entity_names = distinct_in_order(names_frame, column);
        }
        // A relation that takes one entity keeps the first one found.
        if (up_to_one_value_allowed_in_relation && py::len(values_for_required_relation) > 1) {
            values_for_required_relation = first_only(values_for_required_relation);
            values_for_required_relation_with_rset_entity_names =
                first_only(values_for_required_relation_with_rset_entity_names);
        }
    }
    return {values_for_required_relation, values_for_required_relation_with_rset_entity_names};
}

}  // namespace sm

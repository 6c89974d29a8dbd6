/*
 * Adds synonym rows that let a stored value of a flagged attribute point at the entity type
 * holding it. Flag rows in the synonym table name an entity type and a field. The field's values
 * come from the schema's declared JSON list or, failing that, from a SELECT DISTINCT through the
 * ORM or raw SQL; those query results are cached per connector, type and field for a TTL and
 * dropped when over a configured cap. The values found are also written as JSON into
 * CONSTRAINT_VALUE on a copy of the attribute table. The query and cap steps are called through
 * late bindings that the bind function registers on the module, with the cache and TTL.
 */
#include "attribute_value_synonyms.hpp"

#include "frames.hpp"
#include "sentence_mapper/module.hpp"

#include <optional>
#include <vector>

namespace sm {
namespace {

using namespace pybind11::literals;
namespace f = frames;

// Flag rows in the synonym table carry this keyword_type; their term names the entity type and
// their synonym names the field whose values become synonyms.
const char* const FLAG_KEYWORD_TYPE = "entity_type_from_attribute_values";
// Cache-key part for a connector with neither eid nor database_alias set, a None connector
// included, so all such calls share one slot per type and field.
const char* const LOCAL_APP_DB_KEY = "local_app_db";
// Used only when reading the configured cap raises an error zv::is_ordinary accepts; the config
// fallback text "100" gives the same cap otherwise.
const long DEFAULT_MAX_DISTINCT_COUNT = 100;

// None and the empty string count as unset; any other value, including 0 or an empty list, counts
// as set.
bool is_set(py::handle value) {
    if (value.is_none()) return false;
    if (zv::is_str(value)) return py::len(value) > 0;
    return true;
}

// eid wins over database_alias, so two connectors sharing an alias but with different eids get
// separate cache entries.
py::object connector_cache_key(py::handle connector) {
    py::object eid = zv::attr_or(connector, "eid", py::none());
    if (is_set(eid)) return eid;
    py::object alias = zv::attr_or(connector, "database_alias", py::none());
    if (is_set(alias)) return alias;
    return py::str(LOCAL_APP_DB_KEY);
}

// The switch defaults to on both when the option is absent and when reading the config raises an
// error zv::is_ordinary accepts; other errors propagate.
bool read_switch() {
    try {
        py::object config = call("vq_obtain_config");
        return zv::truthy(config.attr("getboolean")("nlp", "enable_attribute_value_entity_synonyms",
                                                     "fallback"_a = true));
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        return true;
    }
}

// The option is read as text and passed through int(), so a value such as "abc" raises inside the
// try and yields 100 when zv::is_ordinary accepts the error.
py::object read_max_distinct_count() {
    try {
        py::object config = call("vq_obtain_config");
        py::object text = config.attr("get")("nlp", "attribute_value_entity_synonyms_max_distinct_count",
                                             "fallback"_a = "100");
        return zv::builtin("int")(text);
    } catch (py::error_already_set& e) {
        if (!zv::is_ordinary(e)) throw;
        return py::int_(DEFAULT_MAX_DISTINCT_COUNT);
    }
}

// Attribute rows of `entity_type_name` (compared through the matching
// normalisation, so a model class name finds its table's rows) named exactly
// `field_name`.
py::object flagged_attribute_rows(py::handle attributes, py::handle normalized_entity_type_names,
                                  py::handle entity_type_name, py::handle field_name) {
    // Both sides go through the late-bound normalisation, e.g. "OrderLine" and "order_line" both
    // become "orderline" under this file's version.
    py::object wanted = sm::late::_normalize_entity_type_name_for_matching(entity_type_name);
    py::list flags;
    py::list attribute_names = f::cells(attributes, "ENTITY_ATTR_NAME");
    for (size_t i = 0; i < py::len(attribute_names); ++i) {
        // normalized_entity_type_names is read by position, so it must come from this same table
        // in the same row order.
        flags.append(py::bool_(zv::eq(normalized_entity_type_names[py::int_(i)], wanted) &&
                               zv::eq(attribute_names[i], field_name)));
    }
    // The boolean Series carries the table's own index, so the selection aligns row for row even
    // when that index is not 0..n-1.
    return f::rows(attributes,
                   zv::lib::series()(flags, "index"_a = attributes.attr("index"), "dtype"_a = zv::lib::builtin_bool()));
}

// One normalisation call per row, in row order, matching the positional look-up in
// flagged_attribute_rows.
py::list normalized_entity_type_names(py::handle attributes) {
    py::list names;
    for (py::handle name : f::cells(attributes, "ENTITY_TYPE_NAME")) {
        names.append(sm::late::_normalize_entity_type_name_for_matching(name));
    }
    return names;
}

// The flagged attribute rows while the module's own normalisation is bound
// and every entity type name is plain text: the normalisation then depends
// on the text alone, so it runs once per distinct name and only for the rows
// named `field_name` (a large schema has thousands of rows per flag).
class OwnNormalization {
public:
    // Null when the rows must be found as above (a replaced normalisation is
    // called for every row; a name that is not text raises there).
    static std::optional<OwnNormalization> of(py::handle attributes) {
        // A replaced normalisation may not depend on the text alone, so caching its results per
        // name would not hold; the per-row path is used instead.
        if (!sm::late::_normalize_entity_type_name_for_matching.is_own()) return std::nullopt;
        py::list names = f::cells(attributes, "ENTITY_TYPE_NAME");
        // PyUnicode_CheckExact rejects str subclasses as well as non-text, so normalized() only
        // ever sees exact str keys.
        for (py::handle name : names)
            if (!PyUnicode_CheckExact(name.ptr())) return std::nullopt;
        return OwnNormalization(std::move(names));
    }

    // Gives the same rows as the free flagged_attribute_rows for exact-str names, since each
    // cached value equals what the normalisation returns.
    py::object flagged_attribute_rows(py::handle attributes, py::handle entity_type_name, py::handle field_name) {
        py::object wanted = sm::late::_normalize_entity_type_name_for_matching(entity_type_name);
        py::list attribute_names = f::cells(attributes, "ENTITY_ATTR_NAME");
        row_positions flagged;
        for (size_t i = 0; i < py::len(attribute_names); ++i) {
            // The field name is compared first, so only rows named field_name ever reach
            // normalized(); every other row costs one comparison.
            if (zv::eq(attribute_names[i], field_name) && zv::eq(normalized(names_[i]), wanted))
                flagged.push_back(static_cast<Py_ssize_t>(i));
        }
        return rows_at(attributes, flagged);
    }

private:
    explicit OwnNormalization(py::list names) : names_(std::move(names)) {}

    // Memoises per distinct name, e.g. a table listing "Order_Line" on 40 rows normalises it once.
    py::object normalized(py::handle name) {
        // Returns a borrowed reference or nullptr; nullptr with no pending error is a miss, with
        // one the look-up itself failed and that error is raised.
        PyObject* known = PyDict_GetItemWithError(by_name_.ptr(), name.ptr());
        if (known != nullptr) return py::reinterpret_borrow<py::object>(known);
        if (PyErr_Occurred()) throw py::error_already_set();
        // Calls this file's function directly instead of the late binding, which matches it
        // because of() builds the object only while is_own() holds.
        py::object value = normalize_entity_type_name_for_matching(py::reinterpret_borrow<py::object>(name));
        by_name_[name] = value;
        return value;
    }

    // The ENTITY_TYPE_NAME cells captured in of(); positions must stay aligned with the table
    // later passed to flagged_attribute_rows.
    py::list names_;
    py::dict by_name_;
};

// Declared values: the JSON text of a list; anything else counts as none.
py::object decode_declared_values(py::handle declared) {
    // None and "" count as no declared values without calling json.loads.
    if (declared.is_none() || (zv::is_str(declared) && py::len(declared) == 0)) return py::none();
    try {
        // Text decoding to a non-list, e.g. '"red"' or '{}', falls through to None; '[]' gives an
        // empty list, which the caller also treats as nothing declared.
        py::object decoded = zv::lib::json_loads()(declared);
        if (zv::is_list(decoded)) return decoded;
    } catch (py::error_already_set& e) {
        // Only errors zv::is_ordinary accepts mean "not a list"; others propagate.
        if (!zv::is_ordinary(e)) throw;
    }
    return py::none();
}

// None or a sized empty container; anything else must support len().
bool none_or_empty(py::handle values) { return values.is_none() || py::len(values) == 0; }

// A live DISTINCT hands back the database's own kinds of values (dates,
// decimals, numpy scalars); the constraint text must still be JSON.
py::object json_safe(py::handle value) {
    // JSON-native scalars come back as the same object.
    if (value.is_none() || PyBool_Check(value.ptr()) || PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()) ||
        zv::is_str(value)) {
        return py::reinterpret_borrow<py::object>(value);
    }
    static const auto date_types = [] {
        return py::make_tuple(zv::lib::datetime_date(), zv::lib::datetime_time());
    };
    // A numpy scalar becomes its Python equivalent via item() and is passed through again, e.g.
    // numpy.int64(7) gives 7.
    if (py::isinstance(value, zv::lib::numpy_generic())) return json_safe(value.attr("item")());
    // datetime.datetime subclasses datetime.date, so timestamps take this isoformat branch too.
    if (py::isinstance(value, zv::cached(date_types))) return value.attr("isoformat")();
    // Decimal("NaN") and infinities become text, Decimal("3.00") becomes 3, Decimal("2.5") becomes
    // the float 2.5.
    if (py::isinstance(value, zv::lib::decimal_class())) {
        if (!zv::truthy(value.attr("is_finite")())) return py::str(value);
        if (zv::eq(value, value.attr("to_integral_value")())) return py::int_(py::reinterpret_borrow<py::object>(value));
        return py::float_(py::reinterpret_borrow<py::object>(value));
    }
    // Sequences are converted element by element, recursively; a tuple becomes a list.
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
        py::list items;
        for (py::handle item : value) items.append(json_safe(item));
        return items;
    }
    // Anything else, dicts and sets included, is stored as its str() text.
    return py::str(value);
}

// E.g. [Decimal("3.00"), "red"] gives '{"values": [3, "red"]}'.
py::str constraint_value_text(py::handle values) {
    py::list safe;
    for (py::handle value : values) safe.append(json_safe(value));
    py::dict constraint;
    constraint["values"] = safe;
    return zv::lib::json_dumps()(constraint);
}

// The target database's own identifier quoting: a reserved or odd table or
// column name from the schema cannot change the statement.
py::object quoted(py::handle dialect, py::handle identifier) {
    // Quoting follows the dialect's rules and escapes embedded quote characters, so the schema
    // text stays a single identifier in the SQL.
    return dialect.attr("identifier_preparer").attr("quote")(py::str(identifier));
}

// Imported on each call; Python's module cache makes repeat imports a dictionary look-up.
py::object connector_dialect(py::handle connector) {
    return py::module_::import("zorvane.modules.nlp.platform.data_mgmt_utils")
        .attr("vq_obtain_sql_dialect")(connector);
}

}  // namespace

// Lower-cases and removes underscores, e.g. "Order_Line" and "OrderLine" both give "orderline";
// non-text raises TypeError naming its type.
py::str normalize_entity_type_name_for_matching(py::object name) {
    if (!zv::is_str(name)) {
        throw py::type_error("entity type name must be text, not " +
                             py::str(py::type::of(name).attr("__name__")).cast<std::string>());
    }
    return name.attr("lower")().attr("replace")("_", "");
}

// The cap is strict: with a cap of 100, 100 values pass and 101 give None; None or empty input
// comes back as is, unlogged.
py::object apply_max_distinct_count_cap(py::object entity_type_name, py::object field_name, py::object values,
                                        py::object max_distinct_count) {
    if (none_or_empty(values)) return values;
    py::int_ count(py::len(values));
    if (count > max_distinct_count) {
        log(1, "augment_synonyms_with_attribute_value_synonyms: skipping", entity_type_name, field_name,
            "-- DISTINCT returned", count, "values, over the configured cap of", max_distinct_count);
        return py::none();
    }
    return values;
}

py::object obtain_attribute_valid_values_via_distinct(py::object entity_type_name, py::object field_name,
                                                      py::object schema_entity_attributes,
                                                      py::object DbConnector_entity, py::object session,
                                                      py::object max_distinct_count) {
    // The key uses the schema's spelling of the entity type, not the flag term, so differently
    // spelled flags for one attribute share an entry.
    py::tuple key = py::make_tuple(connector_cache_key(DbConnector_entity), entity_type_name, field_name);
    // Read through the module's `time` binding, so a clock can be put in its place.
    auto monotonic = [] { return global("time").attr("monotonic")(); };

    // One dict look-up and one dict store, each atomic under the GIL (the key
    // holds only builtin values); no lock is held while the query runs.
    py::object cache = global("_attribute_value_synonym_cache");
    py::object entry = cache.attr("get")(key);
    // An entry is used only while its stored expiry lies ahead of the clock; expired entries stay
    // in the dict until this key is stored again.
    if (!entry.is_none() && py::object(entry[py::int_(0)]) > monotonic()) {
        // Values are cached uncapped, so a changed cap applies to them on the next read without
        // querying again.
        return sm::late::_apply_max_distinct_count_cap(entity_type_name, field_name, entry[py::int_(1)],
            max_distinct_count);
    }

    py::object values = py::none();
    try {
        py::object result = py::none();
        // The local application database goes through its ORM model; any other connector gets raw
        // SQL built from the schema's stored table and column names.
        if (zv::truthy(call("_is_local_connector", DbConnector_entity))) {
            py::object model = call("vq_obtain_model_by_name", entity_type_name);
            // A missing model, or a model without this field, leaves result None, so values stay
            // None and are cached like a failure.
            py::object column = model.is_none() ? py::none() : zv::attr_or(model, field_name, py::none());
            if (!column.is_none()) {
                // SELECT DISTINCT of the one column; SQLAlchemy 2 deprecates the
                // column-level distinct() outside aggregates, the statement-level
                // form compiles to the same SQL.
                py::object statement = call("select", column).attr("distinct")();
                // Passes the caller's session with commit_session false, leaving any commit to the
                // caller.
                result = call("vq_execute_orm", py::none(), py::none(), statement, "session"_a = session,
                              "commit_session"_a = false, "use_db_query_if_available"_a = false, "log_level"_a = 2);
            }
        } else {
            // Always uses the per-row normalisation, apart from OwnNormalization, and normalises
            // the whole table on each uncached call.
            py::object rows = flagged_attribute_rows(schema_entity_attributes,
                                                     normalized_entity_type_names(schema_entity_attributes),
                                                     entity_type_name, field_name);
            // Both name columns must exist; only the first matching row supplies them.
            if (!f::is_empty(rows) && f::has_column(rows, "ATTR_TYPE_ENTITY_TYPE_NAME") &&
                f::has_column(rows, "ENTITY_ATTR_DB_NAME")) {
                py::object table_name = f::first_cell(rows, "ATTR_TYPE_ENTITY_TYPE_NAME");
                py::object column_name = f::first_cell(rows, "ENTITY_ATTR_DB_NAME");
                // is_missing covers pandas-style missing cells; is_set covers None and empty text.
                if (!f::is_missing(table_name) && !f::is_missing(column_name) && is_set(table_name) &&
                    is_set(column_name)) {
                    py::object dialect = connector_dialect(DbConnector_entity);
                    py::object sql = py::str("SELECT DISTINCT ") + quoted(dialect, column_name) + py::str(" FROM ") +
                                     quoted(dialect, table_name);
                    result = call("vq_execute_sql", py::none(), py::none(), sql,
                                  "DbConnector_entity"_a = DbConnector_entity, "use_db_query_if_available"_a = false,
                                  "log_level"_a = 2);
                }
            }
        }
        // result is read as a sequence whose element 1 is the table and whose element 4 must be
        // truthy for the rows to be used.
        if (!result.is_none()) {
            py::object table = result[py::int_(1)];
            if (zv::truthy(result[py::int_(4)]) && !table.is_none() && py::len(table) > 0) {
                // Takes the first column by position, whatever name the driver gave it.
                py::object first_column = table.attr("iloc")[py::make_tuple(py::slice(), py::int_(0))];
                // Nulls are dropped, so a column holding only NULLs gives [], which the caller
                // treats as no values.
                values = first_column.attr("dropna")().attr("tolist")();
            }
        }
    } catch (py::error_already_set& e) {
        // Errors zv::is_ordinary rejects propagate and leave the cache untouched.
        if (!zv::is_ordinary(e)) throw;
        log(1, "augment_synonyms_with_attribute_value_synonyms: DISTINCT fallback failed for:", entity_type_name,
            field_name, e.value());
        values = py::none();
    }

    // Failures are remembered too, so a broken attribute is not queried again
    // before the entry ages out.
    py::object expiry = monotonic() + global("_ATTRIBUTE_VALUE_SYNONYM_CACHE_TTL_SECONDS");
    cache[key] = py::make_tuple(expiry, values);
    return sm::late::_apply_max_distinct_count_cap(entity_type_name, field_name, values, max_distinct_count);
}

AugmentedSynonyms augment_synonyms_with_attribute_value_synonyms(py::object synonyms_df,
                                                                 py::object schema_entity_types,
                                                                 py::object schema_entity_attributes,
                                                                 py::object locale, py::object DbConnector_entity,
                                                                 py::object session) {
    (void)schema_entity_types;
    (void)locale;
    // Returns the caller's own objects, not copies.
    auto unchanged = [&] { return AugmentedSynonyms{synonyms_df, schema_entity_attributes}; };

    // The switch is read on every call; off, None or empty synonyms return the inputs untouched.
    if (!read_switch() || synonyms_df.is_none() || py::len(synonyms_df) == 0) return unchanged();
    py::object flag_rows =
        f::rows_equal(synonyms_df, "keyword_type", py::str(FLAG_KEYWORD_TYPE));
    if (f::is_empty(flag_rows)) return unchanged();

    // Read once per call, and only once flag rows exist.
    py::object max_distinct_count = read_max_distinct_count();

    py::list new_rows;
    py::dict constraint_updates;  // (entity type, field) -> values, in insertion order
    // Built at most once per call, and only when the cached-normalisation path cannot be used.
    py::object normalized_names = py::none();
    std::optional<OwnNormalization> own_normalization;
    bool normalization_chosen = false;

    py::list flag_terms = f::cells(flag_rows, "term");
    py::list flag_fields = f::cells(flag_rows, "synonym");
    for (size_t i = 0; i < py::len(flag_terms); ++i) {
        py::object flag_term = flag_terms[i];
        py::object field_name = flag_fields[i];

        // The normalisation path is chosen on the first flag row and kept for the rest of the
        // call.
        if (!normalization_chosen) {
            own_normalization = OwnNormalization::of(schema_entity_attributes);
            normalization_chosen = true;
        }
        py::object rows;
        if (own_normalization) {
            rows = own_normalization->flagged_attribute_rows(schema_entity_attributes, flag_term, field_name);
        } else {
            if (normalized_names.is_none()) normalized_names = normalized_entity_type_names(schema_entity_attributes);
            rows = flagged_attribute_rows(schema_entity_attributes, normalized_names, flag_term, field_name);
        }
        // A flag naming no schema attribute is logged and skipped; the other flags still proceed.
        if (f::is_empty(rows)) {
            log(1, "augment_synonyms_with_attribute_value_synonyms: flagged attribute not found in schema:", flag_term,
                field_name);
            continue;
        }

        // When several rows match, only the first supplies the entity type and the declared
        // values.
        py::object entity_type_name = f::first_cell(rows, "ENTITY_TYPE_NAME");
        // A table without the valid-values column behaves like one whose cell is empty.
        py::object declared = f::has_column(rows, "ENTITY_ATTR_VALID_VALUES")
                                  ? f::first_cell(rows, "ENTITY_ATTR_VALID_VALUES")
                                  : py::str("");
        py::object valid_values = decode_declared_values(declared);
        // Declared values win; the database is queried only when none are declared, an empty list
        // counting as none.
        if (none_or_empty(valid_values)) {
            valid_values = sm::late::_obtain_attribute_valid_values_via_distinct(entity_type_name, field_name,
                schema_entity_attributes, DbConnector_entity, session, max_distinct_count);
        }
        if (none_or_empty(valid_values)) continue;

        // Keyed by the schema spelling, which the CONSTRAINT_VALUE pass below matches exactly,
        // without normalisation.
        constraint_updates[py::make_tuple(entity_type_name, field_name)] = valid_values;
        for (py::handle value : valid_values) {
            // The synonym is str() of the raw value while the constraint uses json_safe, so
            // Decimal("3.00") gives synonym "3.00" but constraint value 3.
            new_rows.append(py::make_tuple(entity_type_name, py::str(value), "entity_type", field_name));
        }
    }

    py::object attributes = schema_entity_attributes;
    if (py::len(constraint_updates) > 0) {
        // The new column is built whole and set on a copy (DataFrame.assign):
        // the caller's table stays as it was. Rows without a flagged value
        // keep their cell, or hold None when the column is new.
        const auto& table = schema_entity_attributes;
        const size_t row_count = py::len(table);
        py::list cells;
        // Existing cells are kept for rows no update matches.
        if (f::has_column(table, "CONSTRAINT_VALUE")) {
            cells = f::cells(table, "CONSTRAINT_VALUE");
        } else {
            for (size_t i = 0; i < row_count; ++i) cells.append(py::none());
        }
        py::list entity_type_names = f::cells(table, "ENTITY_TYPE_NAME");
        py::list attribute_names = f::cells(table, "ENTITY_ATTR_NAME");
        for (auto item : constraint_updates) {
            py::tuple pair = py::reinterpret_borrow<py::tuple>(item.first);
            py::str text = constraint_value_text(item.second);
            for (size_t i = 0; i < row_count; ++i) {
                // Every row carrying the pair gets the same JSON text.
                if (zv::eq(entity_type_names[i], pair[0]) && zv::eq(attribute_names[i], pair[1])) cells[i] = text;
            }
        }
        py::dict column;
        column["CONSTRAINT_VALUE"] =
            zv::lib::series()(cells, "index"_a = table.attr("index"), "dtype"_a = py::str("object"));
        // assign returns a new DataFrame, so the caller's table keeps its old column.
        attributes = table.attr("assign")(**column);
    }

    // Each recorded update added at least one row, so with no rows attributes is still the
    // caller's table.
    if (py::len(new_rows) == 0) return {synonyms_df, attributes};

    py::list columns;
    for (const char* name : {"term", "synonym", "keyword_type", "source_attribute"}) columns.append(name);
    // In the joined result, synonyms_df rows lacking source_attribute get NaN there, since pandas
    // concatenation takes the union of columns.
    py::object added = zv::lib::dataframe()(new_rows, "columns"_a = columns);
    py::list frames_to_join;
    frames_to_join.append(synonyms_df);
    frames_to_join.append(added);
    // ignore_index renumbers all rows from 0.
    py::object augmented = zv::lib::pandas_concat()(frames_to_join, "ignore_index"_a = true);
    return {augmented, attributes};
}

// Each bind starts an empty cache dict shared by every call through this module.
void bind_attribute_value_synonyms(py::module_& m) {
    m.attr("_attribute_value_synonym_cache") = py::dict();
    m.attr("_ATTRIBUTE_VALUE_SYNONYM_CACHE_TTL_SECONDS") = 60;
    m.def("_normalize_entity_type_name_for_matching", &normalize_entity_type_name_for_matching, py::arg("name"));
    m.def("augment_synonyms_with_attribute_value_synonyms", &augment_synonyms_with_attribute_value_synonyms,
          py::arg("synonyms_df"), py::arg("schema_entity_types"), py::arg("schema_entity_attributes"),
          py::arg("locale"), py::arg("DbConnector_entity") = py::none(), py::arg("session") = py::none());
    m.def("_obtain_attribute_valid_values_via_distinct", &obtain_attribute_valid_values_via_distinct,
          py::arg("entity_type_name"), py::arg("field_name"), py::arg("schema_entity_attributes"),
          py::arg("DbConnector_entity"), py::arg("session"), py::arg("max_distinct_count"));
    m.def("_apply_max_distinct_count_cap", &apply_max_distinct_count_cap, py::arg("entity_type_name"),
          py::arg("field_name"), py::arg("values"), py::arg("max_distinct_count"));
}

}  // namespace sm

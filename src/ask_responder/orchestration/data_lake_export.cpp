#include "ask_responder/orchestration/data_lake_export.hpp"

#include "ask_responder/module.hpp"
#include "common/texts.hpp"

#include <cstdint>

namespace ar {
namespace {

// The 32 printable ASCII characters that are neither letters, digits nor blanks.
py::handle ascii_punctuation() {
    return zv::cached([] { return zv::lib::re_compile()(R"([!-/:-@\[-`{-~])"); });
}

// What no file name may hold: path separators, control characters, lone
// surrogates (no file system encoding writes them) and the characters that
// common file systems refuse (FAT, NTFS and the shares built on them). Letters
// and digits of every script stay.
py::handle unsafe_file_name_characters() {
    return zv::cached([] {
        return zv::lib::re_compile()(R"([/\\<>:"|?*\x00-\x1f\x7f-\x9f\ud800-\udfff])");
    });
}

// The longest file name most file systems take, in bytes of its UTF-8 form.
constexpr Py_ssize_t kMaxFileNameBytes = 255;

Py_ssize_t utf8_size(py::handle text) {
    Py_ssize_t size = 0;
    if (PyUnicode_AsUTF8AndSize(text.ptr(), &size) == nullptr) throw py::error_already_set();
    return size;
}

py::handle leading_dots() {
    return zv::cached([] { return zv::lib::re_compile()(R"(^\.+)"); });
}

py::object base_text(py::handle entity) {
    for (const char* name :
         {"nl_sentence_name", "nl_sentence_description", "nl_answer_name", "nl_answer_description", "nl_sentence"}) {
        py::object value = zv::attr_or(entity, name, py::none());
        if (!value.is_none() && zv::truthy(value)) return value;
    }
    return py::str("entity_") + py::str(zv::attr_or(entity, "eid", py::none()));
}

bool is_registry(py::handle lake) {
    return py::isinstance(lake, global("NamedDatasetRegistry"));
}

}  // namespace

py::str safe_data_lake_file_name(py::handle name) {
    py::object safe = unsafe_file_name_characters().attr("sub")(ZV_TEXT("_"), name);
    // "_" for each leading dot: the name keeps its length and cannot be "..".
    py::object dots = leading_dots().attr("match")(safe);
    if (!dots.is_none()) {
        py::int_ n = dots.attr("end")();
        safe = py::str("_") * n + safe[py::slice(n.cast<Py_ssize_t>(), PY_SSIZE_T_MAX, 1)];
    }
    return safe;
}

py::str compose_data_lake_file_name(py::handle entity, Py_ssize_t number) {
    py::object text = ascii_punctuation().attr("sub")(ZV_TEXT(""), base_text(entity));
    text = text.attr("replace")(ZV_TEXT(" "), ZV_TEXT("_"));
    text = safe_data_lake_file_name(text[py::slice(0, 80, 1)]);
    py::str suffix = py::str("_") + py::str(py::int_(number)) + py::str(".csv");
    // Eighty characters of another script can take more bytes than a file
    // name may: the text gives way, never the number.
    Py_ssize_t length = py::len(text);
    while (length > 0 && utf8_size(text) + utf8_size(suffix) > kMaxFileNameBytes)
        text = text[py::slice(0, --length, 1)];
    return text + suffix;
}

void export_knowledge_base_data_lake(py::handle entity, py::handle LLM_SmartDataLake, py::handle df_dir_id,
                                     py::handle assets_dir) {
    py::object df_relative_path = py::str("vq_knowledge_datalake/") + py::str(df_dir_id) + py::str("/");
    py::object df_dir_path = assets_dir + df_relative_path;
    py::object os = global("os");
    py::object os_path = os.attr("path");
    if (!zv::truthy(os_path.attr("exists")(df_dir_path))) os.attr("makedirs")(df_dir_path);
    // Folder the files must stay in, resolved once.
    py::object real_dir = os_path.attr("realpath")(df_dir_path);

    py::dict registry_names_by_df_id;
    if (is_registry(LLM_SmartDataLake)) {
        for (py::handle pair : LLM_SmartDataLake.attr("items")()) {
            py::object item = py::reinterpret_borrow<py::object>(pair);
            py::object df = item[py::int_(1)].attr("df");
            registry_names_by_df_id[py::int_(reinterpret_cast<std::uintptr_t>(df.ptr()))] = item[py::int_(0)];
        }
    }

    Py_ssize_t position = 0;
    for (py::handle df : LLM_SmartDataLake) {
        ++position;
        py::object df_file_name = py::str("no_file_name");
        try {
            py::object registry_name = registry_names_by_df_id.attr("get")(
                py::int_(reinterpret_cast<std::uintptr_t>(df.ptr())));
            if (!registry_name.is_none() && zv::truthy(registry_name)) {
                df_file_name = safe_data_lake_file_name(registry_name) + py::str(".csv");
            } else {
                df_file_name = compose_data_lake_file_name(entity, position);
            }
            py::object path = df_dir_path + df_file_name;
            py::object real_path = os_path.attr("realpath")(path);
            if (!zv::eq(os_path.attr("dirname")(real_path), real_dir)) {
                PyErr_SetString(PyExc_ValueError, "the file would leave the knowledge data-lake folder");
                throw py::error_already_set();
            }
            df.attr("to_csv")(path);
        } catch (py::error_already_set& e) {
            if (!zv::is_ordinary(e)) throw;
            log(1, ZV_TEXT("An error has occurred in export_knowledge_base_data_lake, LLM_SmartDataLake_df.to_csv"));
            log(1, ZV_TEXT("df_file_name:"), df_file_name);
            log(1, e.value());
        }
    }
}

}  // namespace ar

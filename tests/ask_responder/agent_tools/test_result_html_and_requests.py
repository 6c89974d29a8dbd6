"""The HTML answer of a raw result, and the agents' search of their tools by topic."""
from types import SimpleNamespace

import pytest

LEAD = "The answer to the ask is: "
TABLE = 'Results from the database: <table style="margin: 5px; padding: 5px;">'


@pytest.mark.parametrize("value", [None, [], "", 0])
def test_no_results(ar, value):
    assert ar.convert_list_results_into_HTML(value) == LEAD + "No results found for this database.<br>"


@pytest.mark.parametrize("value, body", [
    ([{"a": 1, "b": "x<y"}, {"a": 2, "b": "z"}],
     "<thead><tr><th>Column 1</th><th>Column 2</th></tr></thead><tbody>"
     "<tr><td>a: 1</td><td>b: x&lt;y</td></tr><tr><td>a: 2</td><td>b: z</td></tr></tbody>"),
    ([{"a": 1, "b": 2}, {"a": 1, "b": 2, "c": 3}],
     "<thead><tr><th>Column 1</th><th>Column 2</th></tr></thead><tbody>"
     "<tr><td>a: 1</td><td>b: 2</td></tr><tr><td>a: 1</td><td>b: 2</td><td>c: 3</td></tr></tbody>"),
    ([("R&D", "it's \"x\""), ["<b>"], "ab"],
     "<thead><tr><th>Column 1</th><th>Column 2</th></tr></thead><tbody>"
     "<tr><td>R&amp;D</td><td>it&#x27;s &quot;x&quot;</td></tr><tr><td>&lt;b&gt;</td></tr><tr><td>ab</td></tr>"
     "</tbody>"),
    ([[]], "<thead><tr></tr></thead><tbody><tr></tr></tbody>"),
])
def test_lists_become_tables(ar, value, body):
    assert ar.convert_list_results_into_HTML(value) == LEAD + TABLE + body + "</table><br>"


@pytest.mark.parametrize("value, text", [
    ((("a", 1),), "((&#x27;a&#x27;, 1),)"),
    ("3 rows <ok>", "3 rows &lt;ok&gt;"),
    (42, "42"),
])
def test_other_values_become_one_line(ar, value, text):
    assert ar.convert_list_results_into_HTML(value) == LEAD + "Results from the database: " + text + "<br>"


def test_a_first_row_without_length_fails(ar):
    with pytest.raises(TypeError):
        ar.convert_list_results_into_HTML([1, 2])
    with pytest.raises(TypeError):
        ar.convert_list_results_into_HTML()


def _tool(name, description):
    return SimpleNamespace(name=name, description=description)


TOOLS = [_tool("get_weather_report", "  Reports the weather. "), _tool("sales", "Sales by WEATHER data"),
         _tool("stock", "Stock levels")]


@pytest.mark.parametrize("tools, topic, expected", [
    (TOOLS, "Weather", "Available requests related to 'Weather': Reports the weather. | Sales by WEATHER data"),
    (TOOLS, "", "Available requests related to '': Reports the weather. | Sales by WEATHER data | Stock levels"),
    (TOOLS, " stock", "No specific requests found related to the topic:  stock"),
    (TOOLS, "stock ", "Available requests related to 'stock ': Stock levels"),
    ([], "x", "No specific requests found related to the topic: x"),
])
def test_available_requests(ar, tools, topic, expected):
    assert ar.run_available_requests_tool_impl(tools, topic) == expected


def test_a_tool_without_a_description_fails(ar):
    with pytest.raises(AttributeError):
        ar.run_available_requests_tool_impl([SimpleNamespace(name="x")], "zzz")
    with pytest.raises(AttributeError):
        ar.run_available_requests_tool_impl(TOOLS, None)

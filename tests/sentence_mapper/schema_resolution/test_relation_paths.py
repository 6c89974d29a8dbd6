"""Schema graph and the shortest relation paths between two entity types."""
import networkx as nx
import pytest

from .relation_tables import relations



def path(sm, subject, obj, table, **options):
    return sm.determine_both_ways_relations_path_in_schema_using_graph(
        schema_subject_name=subject, verb_name="has", SVO_sub_sentence=None, schema_object_name=obj,
        schema_relations=table, schema_entity_attributes=None, **options)


def chain(*names):
    return relations(*[(a, f"{a}_to_{b}", b) for a, b in zip(names, names[1:])])


def test_graph_joins_entity_types_whatever_the_direction(sm, monkeypatch):
    table = relations(("order", "placed_by", "customer"), ("customer", "places", "order"),
                      ("order", "contains", "Product"))
    before = table.copy()
    seen = []
    host_function = sm.add_nodes_to_cause_effect_elements

    def recording(nodes, graph, *args, **kwargs):
        seen.append((nodes.copy(), args, kwargs))
        return host_function(nodes, graph, *args, **kwargs)

    monkeypatch.setattr(sm, "add_nodes_to_cause_effect_elements", recording)
    graph = sm.create_schema_network_graph(table)
    assert type(graph) is nx.Graph
    assert list(graph.nodes) == ["order", "customer", "Product"]
    assert sorted(map(sorted, graph.edges)) == [["Product", "order"], ["customer", "order"]]
    nodes, args, kwargs = seen[0]
    assert list(nodes.columns) == ["SUBJECT_ENTITY_TYPE_NAME", "OBJECT_ENTITY_TYPE_NAME", "dc_title", "label", "color",
                                   "url"]
    assert nodes["dc_title"].tolist() == nodes["label"].tolist() == ["order", "customer", "order"]
    assert set(nodes["color"]) == {"blue"} and set(nodes["url"]) == {""}
    assert args == (4, 1, 3) and kwargs == {"orientation": "top to bottom"}
    assert table.equals(before)


def test_graph_of_the_sample_database(sm, sample_schema):
    _, _, table = sample_schema
    graph = sm.create_schema_network_graph(table)
    expected = set(table["SUBJECT_ENTITY_TYPE_NAME"]) | set(table["OBJECT_ENTITY_TYPE_NAME"])
    assert set(graph.nodes) == expected
    assert graph.number_of_edges() == len({frozenset(p) for p in zip(table["SUBJECT_ENTITY_TYPE_NAME"],
                                                                       table["OBJECT_ENTITY_TYPE_NAME"])})


@pytest.mark.parametrize(
    "subject, obj, table, expected",
    [
        ("customer", "order", relations(("order", "placed_by", "customer")), ["customer", "order"]),
        ("order", "order", relations(("order", "placed_by", "customer")), ["order"]),
        ("A", "E", chain("A", "B", "C", "D", "E"), ["A", "B", "C", "D", "E"]),  # four relations: within the limit
        ("E", "A", chain("A", "B", "C", "D", "E"), ["E", "D", "C", "B", "A"]),
        ("A", "F", chain("A", "B", "C", "D", "E", "F"), []),  # five relations: too long
        ("a", "B", chain("A", "B"), []),  # names are case-sensitive nodes
    ],
)
def test_shortest_path_within_the_length_limit(sm, log, subject, obj, table, expected):
    assert path(sm, subject, obj, table) == expected


def test_length_limit_counts_entity_types(sm, log):
    table = chain("A", "B", "C")
    assert path(sm, "A", "C", table, maximum_path_distance=3) == ["A", "B", "C"]
    assert path(sm, "A", "C", table, maximum_path_distance=2) == []
    assert log.contains("NO paths were considered for:", "from", "A", "to", "C")


def test_path_through_excluded_entity_type_gives_way_to_the_next(sm, log):
    table = relations(("A", "r1", "CWGroup"), ("CWGroup", "r2", "D"), ("A", "r3", "Mid"), ("Mid", "r4", "D"))
    # The library enumerates the path through CWGroup first.
    assert next(nx.all_shortest_paths(sm.create_schema_network_graph(table), "A", "D"))[1] == "CWGroup"
    assert path(sm, "A", "D", table) == ["A", "Mid", "D"]
    assert log.contains("considered_paths_among_entity_types:", "from", "A", "to", "D", ":",
                        [["A", "CWGroup", "D"], ["A", "Mid", "D"]])
    assert log.contains("Found possible relation from:", "A", "to", "Mid")
    assert log.contains("Found possible relation from:", "Mid", "to", "D")


@pytest.mark.parametrize(
    "middle, excluded",
    [
        ("entitiesOfRecord", True),
        ("myentities", False),  # anchored at the first character
        ("cwthing", False),  # letter case counts
        ("CW", True),
        ("Querydefinitions", True),
        ("BlogPost", True),
        ("Comments", True),
        ("Blogger", True),
        ("Weblog", False),
    ],
)
def test_default_exclusions_match_the_start_of_a_name(sm, log, middle, excluded):
    table = chain("A", middle, "B")
    assert path(sm, "A", "B", table) == ([] if excluded else ["A", middle, "B"])


def test_excluded_subject_or_object_excludes_the_path(sm, log):
    assert path(sm, "CWUser", "B", chain("CWUser", "B")) == []
    assert log.contains("NO paths were selected for:", "from", "CWUser", "to", "B")


def test_longer_clean_path_is_not_looked_for(sm, log):
    table = relations(("A", "r", "CWX"), ("CWX", "r", "B"), ("A", "r", "M1"), ("M1", "r", "M2"), ("M2", "r", "B"))
    assert path(sm, "A", "B", table) == []


@pytest.mark.parametrize("patterns, expected", [(["^M"], ["A", "N", "B"]), (("^N", "^M"), []),
                                                ([], ["A", "M", "B"])])
def test_own_exclusion_patterns(sm, log, patterns, expected):
    table = relations(("A", "r", "M"), ("M", "r", "B"), ("A", "r", "N"), ("N", "r", "B"))
    assert path(sm, "A", "B", table, patterns_to_exclude_paths_with_matching_entity_types=patterns) == expected


@pytest.mark.parametrize("subject, obj", [("Z", "B"), ("A", "Z"), ("A", "Y")])
def test_unknown_or_unconnected_entity_types_log_the_failure(sm, log, subject, obj):
    table = relations(("A", "r", "B"), ("X", "r", "Y"))
    assert path(sm, subject, obj, table) == []
    assert log.contains("NO paths were found for:", "from:", subject, "to", obj)
    failure = log.parts()[log.parts().index(("NO paths were found for:", "from:", subject, "to", obj)) + 1]
    assert len(failure) == 1 and isinstance(failure[0], nx.NetworkXException)


@pytest.mark.parametrize("subject, obj", [(" ", "B"), ("A", ""), ("", " ")])
def test_blank_names_return_at_once(sm, log, monkeypatch, subject, obj):
    monkeypatch.setattr(sm, "create_schema_network_graph", lambda table: pytest.fail("graph built"))
    assert path(sm, subject, obj, relations(("A", "r", "B"))) == []
    assert log.lines == []


def test_path_search_logs_in_order(sm, log):
    assert path(sm, "A", "B", chain("A", "B")) == ["A", "B"]
    assert log.parts() == [
        ("",), ("_" * 94,), ("determine_both_ways_relations_path_in_schema_using_graph from:", "A", "to", "B"),
        ("",), ("paths_among_entity_types:", "from:", "A", "to", "B", [["A", "B"]]),
        ("",), ("considered_paths_among_entity_types:", "from", "A", "to", "B", ":", [["A", "B"]]),
        ("",), ("selected_path_among_entity_types:", "from", "A", "to", "B", ":", ["A", "B"]),
        ("",), ("Found possible relation from:", "A", "to", "B"),
    ]
    assert {level for level, _ in log.lines} == {1}


def test_graph_failures_are_not_caught(sm, log):
    with pytest.raises(KeyError):
        path(sm, "A", "B", relations().drop(columns=["OBJECT_ENTITY_TYPE_NAME"]))


def test_default_patterns_are_shared_and_unchanged(sm, log):
    first = sm.determine_both_ways_relations_path_in_schema_using_graph.__doc__
    path(sm, "A", "B", chain("A", "CWX", "B"))
    assert sm.determine_both_ways_relations_path_in_schema_using_graph.__doc__ == first
    assert "['^CW', '^Querydefinition', 'entities', '^Blog', '^Comment']" in first

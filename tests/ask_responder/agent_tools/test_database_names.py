"""Which databases an agent may address, and the correction of a name it invented."""
from types import SimpleNamespace

import pytest


def _connectors(*names):
    return [SimpleNamespace(database_name=name) for name in names]


@pytest.fixture
def host_connectors(ar, monkeypatch):
    """Set the host's connector list: host_connectors("main", "orders"); records who asked."""
    asked = []

    def use(*names):
        monkeypatch.setattr(ar, "vq_get_db_connectors_plus_app_own_db",
                            lambda caller, *rest: asked.append(caller) or _connectors(*names))
        return asked

    return use


def test_current_and_all_names(ar, host_connectors):
    asked = host_connectors("main", "orders", "main")
    assert ar.get_current_database_name("caller") == "main"
    assert ar.get_all_database_names("caller") == ["main", "orders", "main"]
    assert asked == ["caller", "caller"]
    host_connectors()
    assert ar.get_current_database_name("caller") is None
    assert ar.get_all_database_names("caller") == []
    assert ar._resolve_database_name("main", [], "caller") == (None, None)


DASH = " \u2014 "


@pytest.mark.parametrize("requested, available, expected", [
    ("main", ["main", "orders"], ("main", None)),
    ("Orders", ["orders", "main"],
     ("orders", "database_name 'Orders' not recognized" + DASH + "matched to 'orders' by name similarity.")),
    (None, ["main"], ("main", "database_name 'None' not recognized" + DASH +
                      "only one valid database available ('main'), using it automatically.")),
    ("orders", ["orders_2024", "main"],
     ("orders_2024", "database_name 'orders' not recognized" + DASH + "matched to 'orders_2024' by name similarity.")),
    ("orders_2024_eu", ["orders2024", "main"],
     ("orders2024", "database_name 'orders_2024_eu' not recognized" + DASH +
      "matched to 'orders2024' by name similarity.")),
    ("ORDERS DB", ["x_ordersdb", "ordersdb_2"],
     ("x_ordersdb", "database_name 'ORDERS DB' not recognized" + DASH + "matched to 'x_ordersdb' by name similarity.")),
    ("endpoint_transaction", ["main", "orders"],
     ("main", "database_name 'endpoint_transaction' not recognized and no close match among ['main', 'orders']" + DASH
      + "defaulting to the host app's own database 'main'.")),
    ("---", ["main", "orders"],
     ("main", "database_name '---' not recognized and no close match among ['main', 'orders']" + DASH
      + "defaulting to the host app's own database 'main'.")),
    # A candidate that normalises to nothing is inside every request.
    ("sales", ["main", "___", "orders"],
     ("___", "database_name 'sales' not recognized" + DASH + "matched to '___' by name similarity.")),
])
def test_resolution(ar, host_connectors, requested, available, expected):
    host_connectors("main", "orders")
    assert ar._resolve_database_name(requested, available, "caller") == expected


def test_no_resolution_when_the_current_database_is_not_valid(ar, host_connectors):
    host_connectors("elsewhere")
    assert ar._resolve_database_name("zzz", ["main", "orders"], "caller") == (None, None)
    host_connectors()
    assert ar._resolve_database_name("zzz", ["main", "orders"], "caller") == (None, None)


def test_a_name_that_is_not_text_fails(ar, host_connectors):
    host_connectors("main")
    with pytest.raises(AttributeError):
        ar._resolve_database_name(5, ["main", "orders"], "caller")
    with pytest.raises(TypeError):
        ar._resolve_database_name("a", ["main"], "caller", "extra")


def test_a_value_of_the_wrong_type_inside_the_module_is_a_type_error(ar, host_connectors):
    # The lowered name is read as text; a name whose lower() gives something
    # else fails the conversion as Python code would, with a TypeError.
    class OddName(str):
        def lower(self):
            return 5

    host_connectors("main")
    with pytest.raises(TypeError, match="'int'"):
        ar._resolve_database_name(OddName("sales"), ["main", "orders"], "caller")


def test_the_stand_in_names_its_own_database_and_its_connectors(ar, config_file):
    from zorvane.modules.nlp.platform import data_mgmt_utils

    config_file({"connectors": {"shop": "sqlite:///" + str(data_mgmt_utils.zorvane_home() / "shop.db")}})
    names = ar.get_all_database_names(None)
    assert names == ["shop", "sample"]
    assert ar.get_current_database_name(None) == "shop"
    connector, rset = data_mgmt_utils.vq_obtain_db_connector(None, database_name="shop")
    assert connector.database_name == "shop" and len(rset) == 1
    assert data_mgmt_utils.vq_obtain_db_connector(None, database_name="sample")[0] is None

"""Builds the bundled geography database (deterministic, no downloads).

Its tables name each other only by column ("city.state_id"): no foreign key
is declared, as in many databases loaded from files. Singular lower-case
table names with snake_case columns.

    python -m zorvane.modules.nlp.platform.sample_geo_db sqlite:///geo.db
"""
from __future__ import annotations

import random
import sys

import sqlalchemy as sa

metadata = sa.MetaData()

state = sa.Table(
    "state", metadata,
    sa.Column("state_id", sa.Integer, primary_key=True),
    sa.Column("state_name", sa.String(60), nullable=False),
    sa.Column("abbreviation", sa.String(2)),
    sa.Column("capital", sa.String(60)),
    sa.Column("population", sa.Integer),
    sa.Column("area", sa.Integer),
    sa.Column("region", sa.String(20)),
)
city = sa.Table(
    "city", metadata,
    sa.Column("city_id", sa.Integer, primary_key=True),
    sa.Column("city_name", sa.String(60), nullable=False),
    sa.Column("state_id", sa.Integer),
    sa.Column("population", sa.Integer),
)
river = sa.Table(
    "river", metadata,
    sa.Column("river_id", sa.Integer, primary_key=True),
    sa.Column("river_name", sa.String(60), nullable=False),
    sa.Column("length", sa.Integer),
    sa.Column("state_id", sa.Integer),
)
mountain = sa.Table(
    "mountain", metadata,
    sa.Column("mountain_id", sa.Integer, primary_key=True),
    sa.Column("mountain_name", sa.String(60), nullable=False),
    sa.Column("height", sa.Integer),
    sa.Column("state_id", sa.Integer),
)

# Names of real states; every figure below is made up by the generator.
_STATES = [("Texas", "TX", "Austin", "South"), ("New Mexico", "NM", "Santa Fe", "West"),
           ("Colorado", "CO", "Denver", "West"), ("Ohio", "OH", "Columbus", "Midwest"),
           ("Maine", "ME", "Augusta", "Northeast"), ("Oregon", "OR", "Salem", "West"),
           ("Georgia", "GA", "Atlanta", "South"), ("Iowa", "IA", "Des Moines", "Midwest"),
           ("Vermont", "VT", "Montpelier", "Northeast"), ("Utah", "UT", "Salt Lake City", "West"),
           ("Alabama", "AL", "Montgomery", "South"), ("Michigan", "MI", "Lansing", "Midwest")]
_CITY_WORDS = ["Spring", "Oak", "Cedar", "Fair", "Green", "River", "Lake", "Mill", "Stone", "Pine", "Red",
               "Clear", "Maple", "Rock", "Silver", "Sun"]
_CITY_ENDS = ["field", "ville", "ton", "wood", "dale", "port", "view", "burg", "ford", "side"]
_RIVER_WORDS = ["Bear", "Otter", "Crow", "Elk", "Willow", "Copper", "Muddy", "Swift", "Sandy", "Black",
                "White", "Big Horn", "Little Fox", "Grand", "Pecos", "Rio Verde"]
_PEAKS = ["Eagle", "Thunder", "Granite", "Cloud", "Storm", "Lone", "Twin", "Bald", "Frost", "Wolf"]


def build_geo_database(url: str, seed: int = 5) -> None:
    """Create the geography tables at ``url`` (dropping old ones) and fill them."""
    rnd = random.Random(seed)
    engine = sa.create_engine(url)
    metadata.drop_all(engine)
    metadata.create_all(engine)
    with engine.begin() as conn:
        states = []
        for i, (name, abbreviation, capital, region) in enumerate(_STATES, start=1):
            states.append({"state_id": i, "state_name": name, "abbreviation": abbreviation, "capital": capital,
                           "population": rnd.randint(600_000, 29_000_000), "area": rnd.randint(24_000, 690_000),
                           "region": region})
        conn.execute(state.insert(), states)
        cities, names = [], set()
        for s in states:
            cities.append({"city_name": s["capital"], "state_id": s["state_id"],
                           "population": rnd.randint(40_000, 900_000)})
            names.add(s["capital"])
            for _ in range(rnd.randint(3, 6)):
                while True:
                    name = rnd.choice(_CITY_WORDS) + rnd.choice(_CITY_ENDS)
                    if name not in names:
                        names.add(name)
                        break
                cities.append({"city_name": name, "state_id": s["state_id"],
                               "population": rnd.randint(2_000, 1_500_000)})
        conn.execute(city.insert(), [dict(c, city_id=i) for i, c in enumerate(cities, start=1)])
        conn.execute(river.insert(), [
            {"river_id": i, "river_name": f"{w} River", "length": rnd.randint(80, 2400),
             "state_id": rnd.randint(1, len(states))} for i, w in enumerate(_RIVER_WORDS, start=1)])
        peaks = []
        for i, w in enumerate(_PEAKS, start=1):
            peaks.append({"mountain_id": i, "mountain_name": f"{w} Peak", "height": rnd.randint(1200, 4400),
                          "state_id": rnd.choice([2, 3, 6, 10, 5, 9])})
        conn.execute(mountain.insert(), peaks)
    engine.dispose()


if __name__ == "__main__":
    build_geo_database(sys.argv[1] if len(sys.argv) > 1 else "sqlite:///geo.db")

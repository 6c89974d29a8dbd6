"""Everyday questions on the three bundled databases, each with the query whose
rows answer it, and the comparison that scores an answer.

The databases are asked as a new user asks a connected database: through a
connector of its own, the chat's scope restricted to it. An answer is right
when its rows equal the expected rows as multisets; columns of the answer that
hold keys ("id", "ArtistId", "<table>__eid") are ignored when the expected
rows do not ask for them, and numbers compare to the cent.
"""
from __future__ import annotations

import decimal
import statistics
import time
from collections import Counter
from dataclasses import dataclass
from itertools import permutations
from types import SimpleNamespace
from typing import List, Optional

import pandas as pd
import sqlalchemy as sa

SAMPLE = [
    ("list the departments", "SELECT name FROM departments"),
    ("list the customers in Paris", "SELECT name FROM customers WHERE city = 'Paris'"),
    ("customers in berlin", "SELECT name FROM customers WHERE city = 'Berlin'"),
    ("show the customers from Spain", "SELECT name FROM customers WHERE country = 'Spain'"),
    ("how many customers are there", "SELECT COUNT(*) FROM customers"),
    ("how many products", "SELECT COUNT(*) FROM products"),
    ("how many orders", "SELECT COUNT(*) FROM orders"),
    ("list the categories", "SELECT name FROM categories"),
    ("list products with price above 100", "SELECT name, price FROM products WHERE price > 100"),
    ("products with price below 2", "SELECT name, price FROM products WHERE price < 2"),
    ("show the 5 most expensive products",
     "SELECT name, price FROM products ORDER BY price DESC LIMIT 5"),
    ("the 3 cheapest products", "SELECT name, price FROM products ORDER BY price LIMIT 3"),
    ("the most expensive product", "SELECT name, price FROM products ORDER BY price DESC LIMIT 1"),
    ("count orders by status", "SELECT COUNT(*), status FROM orders GROUP BY status"),
    ("count customers by country", "SELECT COUNT(*), country FROM customers GROUP BY country"),
    ("count customers per city", "SELECT COUNT(*), city FROM customers GROUP BY city"),
    ("count employees by title", "SELECT COUNT(*), title FROM employees GROUP BY title"),
    ("list the employees", "SELECT name FROM employees"),
    ("list the shipped orders", "SELECT id FROM orders WHERE status = 'shipped'"),
    ("how many pending orders", "SELECT COUNT(*) FROM orders WHERE status = 'pending'"),
    ("orders with status cancelled", "SELECT id FROM orders WHERE status = 'cancelled'"),
    ("list the products of category Dairy",
     "SELECT p.name FROM products p JOIN categories c ON c.id = p.category_id WHERE c.name = 'Dairy'"),
    ("products in bakery",
     "SELECT p.name FROM products p JOIN categories c ON c.id = p.category_id WHERE c.name = 'Bakery'"),
    ("how many products in electronics",
     "SELECT COUNT(*) FROM products p JOIN categories c ON c.id = p.category_id WHERE c.name = 'Electronics'"),
    ("employees of department Sales",
     "SELECT e.name FROM employees e JOIN departments d ON d.id = e.department_id WHERE d.name = 'Sales'"),
    ("list the managers", "SELECT name FROM employees WHERE title = 'Manager'"),
    ("employees with salary above 100000", "SELECT name, salary FROM employees WHERE salary > 100000"),
    ("the 3 best paid employees", "SELECT name, salary FROM employees ORDER BY salary DESC LIMIT 3"),
    ("the highest salary", "SELECT MAX(salary) FROM employees"),
    ("the average price of products", "SELECT AVG(price) FROM products"),
    ("total stock of products", "SELECT SUM(stock) FROM products"),
    ("products with stock below 20", "SELECT name, stock FROM products WHERE stock < 20"),
    ("list the product names", "SELECT name FROM products"),
    ("list the cities of customers", "SELECT city FROM customers"),
    ("list customer emails", "SELECT email FROM customers"),
    ("department budgets", "SELECT name, budget FROM departments"),
    ("departments with budget above 150000", "SELECT name, budget FROM departments WHERE budget > 150000"),
    ("customers named Anna Martin", "SELECT name FROM customers WHERE name = 'Anna Martin'"),
    ("list the products sorted by price", "SELECT name, price FROM products ORDER BY price"),
    ("count products by category",
     "SELECT COUNT(*), c.name FROM products p JOIN categories c ON c.id = p.category_id GROUP BY c.name"),
    ("the 2 largest departments by budget", "SELECT name, budget FROM departments ORDER BY budget DESC LIMIT 2"),
    ("how many customers in Italy", "SELECT COUNT(*) FROM customers WHERE country = 'Italy'"),
]

MUSIC = [
    ("list the artists", 'SELECT "Name" FROM "Artist"'),
    ("where is mira solen", 'SELECT "Country" FROM "Artist" WHERE "Name" = \'Mira Solen\''),
    ("list the genres", 'SELECT "Name" FROM "Genre"'),
    ("list the albums", 'SELECT "Title" FROM "Album"'),
    ("how many tracks", 'SELECT COUNT(*) FROM "Track"'),
    ("how many albums are there", 'SELECT COUNT(*) FROM "Album"'),
    ("how many customers", 'SELECT COUNT(*) FROM "Customer"'),
    ("how many invoices", 'SELECT COUNT(*) FROM "Invoice"'),
    ("how many invoice lines", 'SELECT COUNT(*) FROM "InvoiceLine"'),
    ("list the customers in Paris", 'SELECT "FirstName" FROM "Customer" WHERE "City" = \'Paris\''),
    ("customers in toronto", 'SELECT "FirstName" FROM "Customer" WHERE "City" = \'Toronto\''),
    ("customers from Canada", 'SELECT "FirstName" FROM "Customer" WHERE "Country" = \'Canada\''),
    ("how many customers in Brazil", 'SELECT COUNT(*) FROM "Customer" WHERE "Country" = \'Brazil\''),
    ("count customers by country", 'SELECT COUNT(*), "Country" FROM "Customer" GROUP BY "Country"'),
    ("count customers per city", 'SELECT COUNT(*), "City" FROM "Customer" GROUP BY "City"'),
    ("artists from Canada", 'SELECT "Name" FROM "Artist" WHERE "Country" = \'Canada\''),
    ("count artists by country", 'SELECT COUNT(*), "Country" FROM "Artist" GROUP BY "Country"'),
    ("albums of artist Velvet Harbor",
     'SELECT al."Title" FROM "Album" al JOIN "Artist" ar ON ar."ArtistId" = al."ArtistId" '
     'WHERE ar."Name" = \'Velvet Harbor\''),
    ("albums by mira solen",
     'SELECT al."Title" FROM "Album" al JOIN "Artist" ar ON ar."ArtistId" = al."ArtistId" '
     'WHERE ar."Name" = \'Mira Solen\''),
    ("tracks of genre Jazz",
     'SELECT t."Name" FROM "Track" t JOIN "Genre" g ON g."GenreId" = t."GenreId" WHERE g."Name" = \'Jazz\''),
    ("list the rock and roll tracks",
     'SELECT t."Name" FROM "Track" t JOIN "Genre" g ON g."GenreId" = t."GenreId" '
     'WHERE g."Name" = \'Rock And Roll\''),
    ('tracks of genre "Rock And Roll"',
     'SELECT t."Name" FROM "Track" t JOIN "Genre" g ON g."GenreId" = t."GenreId" '
     'WHERE g."Name" = \'Rock And Roll\''),
    ("how many tracks in genre Blues",
     'SELECT COUNT(*) FROM "Track" t JOIN "Genre" g ON g."GenreId" = t."GenreId" WHERE g."Name" = \'Blues\''),
    ("count tracks by genre",
     'SELECT COUNT(*), g."Name" FROM "Track" t JOIN "Genre" g ON g."GenreId" = t."GenreId" GROUP BY g."Name"'),
    ("count albums by artist",
     'SELECT COUNT(*), ar."Name" FROM "Album" al JOIN "Artist" ar ON ar."ArtistId" = al."ArtistId" '
     'GROUP BY ar."Name"'),
    ("the 5 longest tracks", 'SELECT "Name", "Milliseconds" FROM "Track" ORDER BY "Milliseconds" DESC LIMIT 5'),
    ("the shortest track", 'SELECT "Name", "Milliseconds" FROM "Track" ORDER BY "Milliseconds" LIMIT 1'),
    ("tracks with unit price above 1", 'SELECT "Name", "UnitPrice" FROM "Track" WHERE "UnitPrice" > 1'),
    ("the most expensive tracks",
     'SELECT "Name", "UnitPrice" FROM "Track" ORDER BY "UnitPrice" DESC'),
    ("invoices with total above 7", 'SELECT "InvoiceId", "Total" FROM "Invoice" WHERE "Total" > 7'),
    ("the 3 largest invoices", 'SELECT "InvoiceId", "Total" FROM "Invoice" ORDER BY "Total" DESC LIMIT 3'),
    ("the highest invoice total", 'SELECT MAX("Total") FROM "Invoice"'),
    ("total of invoices", 'SELECT SUM("Total") FROM "Invoice"'),
    ("average invoice total", 'SELECT AVG("Total") FROM "Invoice"'),
    ("count invoices by billing country",
     'SELECT COUNT(*), "BillingCountry" FROM "Invoice" GROUP BY "BillingCountry"'),
    ("invoices of customer Astrid",
     'SELECT i."InvoiceId" FROM "Invoice" i JOIN "Customer" c ON c."CustomerId" = i."CustomerId" '
     'WHERE c."FirstName" = \'Astrid\''),
    ("albums released after 2020", 'SELECT "Title", "ReleaseYear" FROM "Album" WHERE "ReleaseYear" > 2020'),
    ("list the composers of tracks", 'SELECT "Composer" FROM "Track"'),
    ("list customer emails", 'SELECT "Email" FROM "Customer"'),
    ("list the last names of customers", 'SELECT "LastName" FROM "Customer"'),
    ("tracks of album Midnight Harbor",
     'SELECT t."Name" FROM "Track" t JOIN "Album" a ON a."AlbumId" = t."AlbumId" '
     'WHERE a."Title" = \'Midnight Harbor\''),
    ("invoice lines with quantity 2", 'SELECT "InvoiceLineId" FROM "InvoiceLine" WHERE "Quantity" = 2'),
    ("count invoices per customer",
     'SELECT COUNT(*), c."FirstName" FROM "Invoice" i JOIN "Customer" c ON c."CustomerId" = i."CustomerId" '
     'GROUP BY c."CustomerId", c."FirstName"'),
]

GEO = [
    ("list the states", "SELECT state_name FROM state"),
    ("list the cities", "SELECT city_name FROM city"),
    ("list the rivers", "SELECT river_name FROM river"),
    ("list the mountains", "SELECT mountain_name FROM mountain"),
    ("how many states", "SELECT COUNT(*) FROM state"),
    ("how many cities are there", "SELECT COUNT(*) FROM city"),
    ("how many rivers", "SELECT COUNT(*) FROM river"),
    ("cities in texas",
     "SELECT c.city_name FROM city c JOIN state s ON s.state_id = c.state_id WHERE s.state_name = 'Texas'"),
    ("list the cities in Ohio",
     "SELECT c.city_name FROM city c JOIN state s ON s.state_id = c.state_id WHERE s.state_name = 'Ohio'"),
    ("how many cities in new mexico",
     "SELECT COUNT(*) FROM city c JOIN state s ON s.state_id = c.state_id WHERE s.state_name = 'New Mexico'"),
    ("rivers in colorado",
     "SELECT r.river_name FROM river r JOIN state s ON s.state_id = r.state_id WHERE s.state_name = 'Colorado'"),
    ("mountains in utah",
     "SELECT m.mountain_name FROM mountain m JOIN state s ON s.state_id = m.state_id WHERE s.state_name = 'Utah'"),
    ("what is the capital of texas", "SELECT capital FROM state WHERE state_name = 'Texas'"),
    ("capital of new mexico", "SELECT capital FROM state WHERE state_name = 'New Mexico'"),
    ("population of ohio", "SELECT population FROM state WHERE state_name = 'Ohio'"),
    ("area of maine", "SELECT area FROM state WHERE state_name = 'Maine'"),
    ("the biggest city", "SELECT city_name, population FROM city ORDER BY population DESC LIMIT 1"),
    ("the 3 biggest cities", "SELECT city_name, population FROM city ORDER BY population DESC LIMIT 3"),
    ("the longest river", "SELECT river_name, length FROM river ORDER BY length DESC LIMIT 1"),
    ("the 5 longest rivers", "SELECT river_name, length FROM river ORDER BY length DESC LIMIT 5"),
    ("the shortest river", "SELECT river_name, length FROM river ORDER BY length LIMIT 1"),
    ("the most populous state", "SELECT state_name, population FROM state ORDER BY population DESC LIMIT 1"),
    ("the largest state", "SELECT state_name, area FROM state ORDER BY area DESC LIMIT 1"),
    ("the smallest state", "SELECT state_name, area FROM state ORDER BY area LIMIT 1"),
    ("which state has the largest area", "SELECT state_name, area FROM state ORDER BY area DESC LIMIT 1"),
    ("the highest mountain", "SELECT mountain_name, height FROM mountain ORDER BY height DESC LIMIT 1"),
    ("rivers longer than 1000", "SELECT river_name, length FROM river WHERE length > 1000"),
    ("mountains higher than 3500", "SELECT mountain_name, height FROM mountain WHERE height > 3500"),
    ("cities with population above 1000000",
     "SELECT city_name, population FROM city WHERE population > 1000000"),
    ("states with population below 2000000",
     "SELECT state_name, population FROM state WHERE population < 2000000"),
    ("states in the West region", "SELECT state_name FROM state WHERE region = 'West'"),
    ("count states by region", "SELECT COUNT(*), region FROM state GROUP BY region"),
    ("count cities by state",
     "SELECT COUNT(*), s.state_name FROM city c JOIN state s ON s.state_id = c.state_id GROUP BY s.state_name"),
    ("count rivers per state",
     "SELECT COUNT(*), s.state_name FROM river r JOIN state s ON s.state_id = r.state_id GROUP BY s.state_name"),
    ("list the capitals", "SELECT capital FROM state"),
    ("list state abbreviations", "SELECT abbreviation FROM state"),
    ("the total population of states", "SELECT SUM(population) FROM state"),
    ("average length of rivers", "SELECT AVG(length) FROM river"),
    ("the maximum height of mountains", "SELECT MAX(height) FROM mountain"),
    ("states sorted by population", "SELECT state_name, population FROM state ORDER BY population"),
    ("population of the cities in Iowa",
     "SELECT c.city_name, c.population FROM city c JOIN state s ON s.state_id = c.state_id "
     "WHERE s.state_name = 'Iowa'"),
    ("where is Eagle Peak",
     "SELECT s.state_name FROM mountain m JOIN state s ON s.state_id = m.state_id WHERE m.mountain_name = 'Eagle Peak'"),
    ("how many mountains in Colorado",
     "SELECT COUNT(*) FROM mountain m JOIN state s ON s.state_id = m.state_id WHERE s.state_name = 'Colorado'"),
]


def sample_url(home):
    from zorvane.modules.nlp.platform import data_mgmt_utils as dm

    return dm.app_data_url()


def _built(path, builder):
    if not path.exists():
        builder(f"sqlite:///{path}")
    return f"sqlite:///{path}"


def database_urls(home) -> dict:
    """{set name: SQLite URL} of the three bundled databases, built under ``home`` when missing."""
    from zorvane.modules.nlp.platform import sample_geo_db, sample_music_db

    return {
        "sample": sample_url(home),
        "music": _built(home / "music.db", sample_music_db.build_music_database),
        "geo": _built(home / "geo.db", sample_geo_db.build_geo_database),
    }


QUESTION_SETS = {"sample": SAMPLE, "music": MUSIC, "geo": GEO}


# --------------------------------------------------------------------------- comparison

def _cell(value):
    if value is None or (isinstance(value, float) and pd.isna(value)):
        return None
    if isinstance(value, (int, float, decimal.Decimal)) and not isinstance(value, bool):
        return round(float(value), 2)
    text = str(value)
    try:
        return round(float(text), 2)
    except ValueError:
        return text


def _is_key_column(name) -> bool:
    from zorvane.modules.nlp.nlp_chat_logic.schema_lexicon import name_words

    text = str(name)
    words = name_words(text)
    return text.lower().endswith("__eid") or (bool(words) and words[-1] == "id")


def rows_match(answer: pd.DataFrame, expected: pd.DataFrame, extra_columns_ignored: bool = False) -> bool:
    """The answer's rows equal the expected rows as multisets, columns in any order.

    Key columns of the answer beyond the expected ones are ignored; with
    ``extra_columns_ignored`` any other extra column is too.
    """
    if answer is None:
        return False
    if len(answer) != len(expected):
        return False
    answer_columns = [[_cell(v) for v in answer.iloc[:, i]] for i in range(answer.shape[1])]
    expected_columns = [[_cell(v) for v in expected.iloc[:, i]] for i in range(expected.shape[1])]
    if len(answer_columns) < len(expected_columns):
        return False
    # Each expected column is some answer column with the same values.
    candidates = []
    for column in expected_columns:
        wanted = Counter(column)
        candidates.append([i for i, c in enumerate(answer_columns) if Counter(c) == wanted])
        if not candidates[-1]:
            return False
    expected_rows = Counter(zip(*expected_columns)) if expected_columns else Counter()
    for chosen in _assignments(candidates):
        rest = [i for i in range(len(answer_columns)) if i not in chosen]
        if not extra_columns_ignored and any(not _is_key_column(answer.columns[i]) for i in rest):
            continue
        if Counter(zip(*[answer_columns[i] for i in chosen])) == expected_rows:
            return True
    return False


def _assignments(candidates, chosen=()):
    if len(chosen) == len(candidates):
        yield list(chosen)
        return
    for i in candidates[len(chosen)]:
        if i not in chosen:
            yield from _assignments(candidates, chosen + (i,))


# --------------------------------------------------------------------------- asking

@dataclass
class Outcome:
    question: str
    right: bool
    right_with_extra_columns: bool
    seconds: float
    command: str = ""
    error: Optional[str] = None


def connector_for(url, eid):
    return SimpleNamespace(eid=eid, name=f"db{eid}", database_url=url, database_alias=f"db{eid}",
                           database_name=f"db{eid}")


def ask_set(url, questions, eid=9100) -> List[Outcome]:
    """Ask every question of a set of the database at ``url``; the chat's scope is that database alone."""
    from zorvane.modules.nlp.nlp_chat_logic.question_answering import AskEntity, answer_question
    from zorvane.modules.nlp.platform import data_mgmt_utils as dm

    connector = connector_for(url, eid)
    engine = dm.get_engine(url)
    outcomes = []
    for question, expected_sql in questions:
        with engine.connect() as conn:
            expected = pd.read_sql_query(sa.text(expected_sql), conn)
        entity = AskEntity(nl_sentence_text=question, db_connector_eids=[eid], modules=[])
        started = time.perf_counter()
        try:
            answers = answer_question(question, entity, DbConnector_entity=connector)
        except Exception as exc:  # a crash is a wrong answer, reported with the others
            outcomes.append(Outcome(question, False, False, time.perf_counter() - started,
                                    error=f"{type(exc).__name__}: {exc}"))
            continue
        seconds = time.perf_counter() - started
        answer = answers[0] if len(answers) == 1 else None
        result = answer.result if answer is not None and answer.answered else None
        outcomes.append(Outcome(question, rows_match(result, expected), rows_match(result, expected, True), seconds,
                                answer.command if answer is not None else "",
                                answer.error if answer is not None else "not one sentence"))
    return outcomes


def summary(outcomes: List[Outcome]) -> dict:
    return {
        "questions": len(outcomes),
        "accuracy": sum(o.right for o in outcomes) / len(outcomes),
        "accuracy_extra_columns_ignored": sum(o.right_with_extra_columns for o in outcomes) / len(outcomes),
        "median_seconds": statistics.median(o.seconds for o in outcomes),
    }

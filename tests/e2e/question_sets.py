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
from pathlib import Path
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

# Worded as people ask, written from the schema alone: comparisons in other
# words, dates, stored values used as adjectives or nouns, counts and single
# rows, names inside the question, misspellings, totals per group across a
# join. A question the database cannot answer expects no table (None).
SAMPLE += [
    ("products costing more than 50", "SELECT name, price FROM products WHERE price > 50"),
    ("products cheaper than 5", "SELECT name, price FROM products WHERE price < 5"),
    ("employees earning over 90000", "SELECT name, salary FROM employees WHERE salary > 90000"),
    ("products with at least 400 in stock", "SELECT name, stock FROM products WHERE stock >= 400"),
    ("products that cost less than 2", "SELECT name, price FROM products WHERE price < 2"),
    ("departments with a budget of at least 200000",
     "SELECT name, budget FROM departments WHERE budget >= 200000"),
    ("orders placed on 2024-10-13", "SELECT id, order_date FROM orders WHERE order_date = '2024-10-13'"),
    ("employees hired before 2016-01-01",
     "SELECT name, hire_date FROM employees WHERE hire_date < '2016-01-01'"),
    ("customers who signed up after 2023-06-01",
     "SELECT name, signup_date FROM customers WHERE signup_date > '2023-06-01'"),
    ("employees hired in 2018",
     "SELECT name, hire_date FROM employees WHERE hire_date >= '2018-01-01' AND hire_date < '2019-01-01'"),
    ("orders placed in March 2024",
     "SELECT id, order_date FROM orders WHERE order_date >= '2024-03-01' AND order_date < '2024-04-01'"),
    ("the cancelled orders", "SELECT id FROM orders WHERE status = 'cancelled'"),
    ("show delivered orders", "SELECT id FROM orders WHERE status = 'delivered'"),
    ("how many analysts are there", "SELECT COUNT(*) FROM employees WHERE title = 'Analyst'"),
    ("list the directors", "SELECT name FROM employees WHERE title = 'Director'"),
    ("dairy products",
     "SELECT p.name FROM products p JOIN categories c ON c.id = p.category_id WHERE c.name = 'Dairy'"),
    ("how many employees do we have", "SELECT COUNT(*) FROM employees"),
    ("the number of customers", "SELECT COUNT(*) FROM customers"),
    ("how many departments do we have", "SELECT COUNT(*) FROM departments"),
    ("the 3 products with the lowest stock", "SELECT name, stock FROM products ORDER BY stock LIMIT 3"),
    ("which product has the highest price", "SELECT name, price FROM products ORDER BY price DESC LIMIT 1"),
    ("the employee with the highest salary",
     "SELECT name, salary FROM employees ORDER BY salary DESC LIMIT 1"),
    ("what is the lowest price", "SELECT MIN(price) FROM products"),
    ("where does Anna Martin live", "SELECT city, country FROM customers WHERE name = 'Anna Martin'"),
    ("what is the email of Anna Martin", "SELECT email FROM customers WHERE name = 'Anna Martin'"),
    ("in which city does Anna Martin live", "SELECT city FROM customers WHERE name = 'Anna Martin'"),
    ("what is the price of Coffee", "SELECT price FROM products WHERE name = 'Coffee'"),
    ("custmers in Berlin", "SELECT name FROM customers WHERE city = 'Berlin'"),
    ("customers in Berln", "SELECT name FROM customers WHERE city = 'Berlin'"),
    ("how many employes", "SELECT COUNT(*) FROM employees"),
    ("list the prodcts", "SELECT name FROM products"),
    ("orders with status shiped", "SELECT id FROM orders WHERE status = 'shipped'"),
    ("quantity sold per product",
     "SELECT SUM(ol.quantity), p.name FROM order_lines ol JOIN products p ON p.id = ol.product_id GROUP BY p.name"),
    ("number of orders per customer country",
     "SELECT COUNT(*), c.country FROM orders o JOIN customers c ON c.id = o.customer_id GROUP BY c.country"),
    ("total stock per category",
     "SELECT SUM(p.stock), c.name FROM products p JOIN categories c ON c.id = p.category_id GROUP BY c.name"),
    ("average salary per department",
     "SELECT AVG(e.salary), d.name FROM employees e JOIN departments d ON d.id = e.department_id GROUP BY d.name"),
    ("how do I change my password", None),
    ("what is the meaning of life", None),
    ("what's the weather tomorrow", None),
    ("tell me a joke", None),
    ("who won the world cup", None),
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

MUSIC += [
    ("tracks that cost more than 1.5", 'SELECT "Name", "UnitPrice" FROM "Track" WHERE "UnitPrice" > 1.5'),
    ("invoices with a total over 10", 'SELECT "InvoiceId", "Total" FROM "Invoice" WHERE "Total" > 10'),
    ("invoices from 2023",
     'SELECT "InvoiceId", "InvoiceDate" FROM "Invoice" WHERE "InvoiceDate" >= \'2023-01-01\' '
     'AND "InvoiceDate" < \'2024-01-01\''),
    ("invoices dated after 2024-01-01",
     'SELECT "InvoiceId", "InvoiceDate" FROM "Invoice" WHERE "InvoiceDate" > \'2024-01-01\''),
    ("jazz tracks",
     'SELECT t."Name" FROM "Track" t JOIN "Genre" g ON g."GenreId" = t."GenreId" WHERE g."Name" = \'Jazz\''),
    ("how many artists do we have", 'SELECT COUNT(*) FROM "Artist"'),
    ("the number of genres", 'SELECT COUNT(*) FROM "Genre"'),
    ("which track is the longest",
     'SELECT "Name", "Milliseconds" FROM "Track" ORDER BY "Milliseconds" DESC LIMIT 1'),
    ("which country is Velvet Harbor from", 'SELECT "Country" FROM "Artist" WHERE "Name" = \'Velvet Harbor\''),
    ("list the artsts", 'SELECT "Name" FROM "Artist"'),
    ("how many invoces", 'SELECT COUNT(*) FROM "Invoice"'),
    ("albums by mira solin",
     'SELECT al."Title" FROM "Album" al JOIN "Artist" ar ON ar."ArtistId" = al."ArtistId" '
     'WHERE ar."Name" = \'Mira Solen\''),
    ("total of invoices per billing country",
     'SELECT SUM("Total"), "BillingCountry" FROM "Invoice" GROUP BY "BillingCountry"'),
    ("number of tracks per album",
     'SELECT COUNT(*), a."Title" FROM "Track" t JOIN "Album" a ON a."AlbumId" = t."AlbumId" '
     'GROUP BY a."AlbumId", a."Title"'),
    ("how do I reset my router", None),
    ("what time is it in Tokyo", None),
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


GEO += [
    ("rivers with a length of more than 1500", "SELECT river_name, length FROM river WHERE length > 1500"),
    ("cities with a population of at least 500000",
     "SELECT city_name, population FROM city WHERE population >= 500000"),
    ("mountains lower than 3000", "SELECT mountain_name, height FROM mountain WHERE height < 3000"),
    ("the southern states", "SELECT state_name FROM state WHERE region = 'South'"),
    ("how many states do we have", "SELECT COUNT(*) FROM state"),
    ("the number of mountains", "SELECT COUNT(*) FROM mountain"),
    ("which river is the longest", "SELECT river_name, length FROM river ORDER BY length DESC LIMIT 1"),
    ("the 2 smallest states", "SELECT state_name, area FROM state ORDER BY area LIMIT 2"),
    ("what is the capital of Utah", "SELECT capital FROM state WHERE state_name = 'Utah'"),
    ("cities in texs",
     "SELECT c.city_name FROM city c JOIN state s ON s.state_id = c.state_id WHERE s.state_name = 'Texas'"),
    ("how many rivrs", "SELECT COUNT(*) FROM river"),
    ("total population of cities per state",
     "SELECT SUM(c.population), s.state_name FROM city c JOIN state s ON s.state_id = c.state_id "
     "GROUP BY s.state_name"),
    ("number of mountains per region",
     "SELECT COUNT(*), s.region FROM mountain m JOIN state s ON s.state_id = m.state_id GROUP BY s.region"),
    ("what is the best pizza recipe", None),
    ("how do I change my password", None),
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
    # The same rows once each "<table>__eid" column is read as the label of its rows.
    right_with_ids: bool = False
    # The best confidence recorded for the question (None: nothing recorded).
    confidence: Optional[float] = None
    # A question the database cannot answer (expected rows None).
    out_of_domain: bool = False
    # A result table was shown.
    shown: bool = False

    @property
    def confidently_wrong(self):
        return not self.right_with_ids and self.shown and (self.confidence or 0) >= 0.5


def connector_for(url, eid):
    return SimpleNamespace(eid=eid, name=f"db{eid}", database_url=url, database_alias=f"db{eid}",
                           database_name=f"db{eid}")


def _expected(engine, sql):
    if sql is None:
        return None
    with engine.connect() as conn:
        return pd.read_sql_query(sa.text(sql), conn)


def ask_set(url, questions, eid=9100) -> List[Outcome]:
    """Ask every question of a set of the database at ``url`` directly (one sentence mapped and run,
    without the whole ask); the chat's scope is that database alone."""
    from zorvane.modules.nlp.nlp_chat_logic.question_answering import AskEntity, answer_question
    from zorvane.modules.nlp.platform import data_mgmt_utils as dm

    connector = connector_for(url, eid)
    engine = dm.get_engine(url)
    outcomes = []
    for question, expected_sql in questions:
        expected = _expected(engine, expected_sql)
        entity = AskEntity(nl_sentence_text=question, db_connector_eids=[eid], modules=[])
        started = time.perf_counter()
        try:
            answers = answer_question(question, entity, DbConnector_entity=connector)
        except Exception as exc:  # a crash is a wrong answer, reported with the others
            outcomes.append(Outcome(question, False, False, time.perf_counter() - started,
                                    error=f"{type(exc).__name__}: {exc}", out_of_domain=expected is None))
            continue
        seconds = time.perf_counter() - started
        answer = answers[0] if len(answers) == 1 else None
        result = answer.result if answer is not None and answer.answered else None
        outcomes.append(_scored(question, result, expected, seconds, engine,
                                answer.command if answer is not None else "",
                                answer.error if answer is not None else "not one sentence",
                                None if result is None else 1.0))
    return outcomes


def ask_set_whole(url, questions, home=None) -> List[Outcome]:
    """Ask every question of a set through the whole ask (``dev.py ask --database URL``): the
    database at ``url`` is the application's data, each question a sentence of the host's store."""
    import contextlib
    import os

    from zorvane.modules.nlp.nlp_chat_logic import question_answering as qa
    from zorvane.modules.nlp.platform import data_mgmt_utils as dm

    ask_question = qa.ask_question
    # A host without readable tables shows what the ask returned.
    readable_table = getattr(qa, "readable_table", lambda df, urls, sentence: df)
    engine = dm.get_engine(url)
    outcomes = []
    home = Path(home or dm.zorvane_home())
    saved = {k: os.environ.get(k) for k in ("ZORVANE_DATABASE_URL", "ZORVANE_STORE_URL")}
    os.environ["ZORVANE_DATABASE_URL"] = url
    # A store of its own per database: each set starts with no stored answers.
    os.environ["ZORVANE_STORE_URL"] = f"sqlite:///{home / ('store-' + Path(sa.engine.make_url(url).database).stem + '.db')}"
    cwd = os.getcwd()
    # The ask keeps its result tables as files under the working folder.
    os.chdir(home)
    try:
        for question, expected_sql in questions:
            expected = _expected(engine, expected_sql)
            started = time.perf_counter()
            try:
                with contextlib.redirect_stdout(None):
                    outcome = ask_question(question)
            except Exception as exc:  # a crash is a wrong answer, reported with the others
                outcomes.append(Outcome(question, False, False, time.perf_counter() - started,
                                        error=f"{type(exc).__name__}: {exc}", out_of_domain=expected is None))
                continue
            seconds = time.perf_counter() - started
            confidences = [a.answer_confidence for a in outcome.answers if a.answer_confidence is not None]
            commands = [a.db_query_string for a in outcome.answers if a.db_query_string]
            raw = outcome.tables[0] if outcome.tables else None
            sentences = [a.nl_sentence for a in outcome.answers if a.nl_sentence]
            # The table as the user is shown it: labels next to ids, no column repeating the filter.
            shown = readable_table(raw, [url], sentences[0] if sentences else question)
            outcomes.append(_scored(question, shown, expected, seconds, engine, commands[0] if commands else "",
                                    None if raw is not None else "no table",
                                    max(confidences) if confidences else None, raw))
    finally:
        os.chdir(cwd)
        for key, value in saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
    return outcomes


def _labelled(df, engine):
    """The result with each "<table>__eid" column replaced by the label of its rows (their main
    attribute), as a reader would name them."""
    if df is None:
        return None
    from zorvane.modules.nlp.nlp_chat_logic.initialize_SRO_schema import build_schema_tables

    columns = [c for c in df.columns if isinstance(c, str) and c.endswith("__eid")]
    if not columns:
        return df
    types, _, _ = build_schema_tables(engine)
    inspector = sa.inspect(engine)
    out = df.copy()
    for column in columns:
        table = column[:-len("__eid")]
        row = types[types["ENTITY_TYPE_NAME"] == table]
        pk = (inspector.get_pk_constraint(table).get("constrained_columns") or [None])[0] if len(row) else None
        if pk is None:
            continue
        label = str(row.iloc[0]["ENTITY_TYPE_MAIN_ATTRIBUTE_NAMES"]).strip("[]'\" ")
        with engine.connect() as conn:
            labels = dict(conn.execute(sa.select(sa.column(pk), sa.column(label)).select_from(sa.table(table))).all())
        out[column] = [labels.get(v, v) for v in out[column]]
        out = out.rename(columns={column: f"{table} label"})
    return out


def _scored(question, result, expected, seconds, engine, command, error, confidence, raw=None) -> Outcome:
    shown = result is not None and len(result.columns) > 0
    if expected is None:
        right = not shown
        return Outcome(question, right, right, seconds, command, error, right, confidence, True, shown)
    right = rows_match(result, expected)
    with_ids = right or rows_match(_labelled(result if raw is None else raw, engine), expected)
    return Outcome(question, right, rows_match(result, expected, True), seconds, command, error, with_ids,
                   confidence, False, shown)


def summary(outcomes: List[Outcome]) -> dict:
    out_of_domain = [o for o in outcomes if o.out_of_domain]
    return {
        "questions": len(outcomes),
        "accuracy": sum(o.right for o in outcomes) / len(outcomes),
        "accuracy_with_ids": sum(o.right_with_ids for o in outcomes) / len(outcomes),
        "accuracy_extra_columns_ignored": sum(o.right_with_extra_columns for o in outcomes) / len(outcomes),
        "confidently_wrong": sum(o.confidently_wrong for o in outcomes),
        "out_of_domain": len(out_of_domain),
        "out_of_domain_shown": sum(o.shown for o in out_of_domain),
        "median_seconds": statistics.median(o.seconds for o in outcomes),
    }

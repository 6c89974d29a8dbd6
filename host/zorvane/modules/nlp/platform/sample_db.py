"""Builds the bundled sample business database (deterministic, no downloads).

    python -m zorvane.modules.nlp.platform.sample_db sqlite:///sample.db
"""
from __future__ import annotations

import datetime as _dt
import random
import sys

import sqlalchemy as sa

metadata = sa.MetaData()

departments = sa.Table(
    "departments", metadata,
    sa.Column("id", sa.Integer, primary_key=True),
    sa.Column("name", sa.String(60), nullable=False),
    sa.Column("budget", sa.Numeric(12, 2)),
)
employees = sa.Table(
    "employees", metadata,
    sa.Column("id", sa.Integer, primary_key=True),
    sa.Column("name", sa.String(80), nullable=False),
    sa.Column("title", sa.String(60)),
    sa.Column("department_id", sa.Integer, sa.ForeignKey("departments.id")),
    sa.Column("hire_date", sa.Date),
    sa.Column("salary", sa.Numeric(10, 2)),
)
categories = sa.Table(
    "categories", metadata,
    sa.Column("id", sa.Integer, primary_key=True),
    sa.Column("name", sa.String(60), nullable=False),
)
products = sa.Table(
    "products", metadata,
    sa.Column("id", sa.Integer, primary_key=True),
    sa.Column("name", sa.String(80), nullable=False),
    sa.Column("category_id", sa.Integer, sa.ForeignKey("categories.id")),
    sa.Column("price", sa.Numeric(10, 2)),
    sa.Column("stock", sa.Integer),
)
customers = sa.Table(
    "customers", metadata,
    sa.Column("id", sa.Integer, primary_key=True),
    sa.Column("name", sa.String(80), nullable=False),
    sa.Column("city", sa.String(60)),
    sa.Column("country", sa.String(60)),
    sa.Column("email", sa.String(120)),
    sa.Column("signup_date", sa.Date),
)
orders = sa.Table(
    "orders", metadata,
    sa.Column("id", sa.Integer, primary_key=True),
    sa.Column("customer_id", sa.Integer, sa.ForeignKey("customers.id"), nullable=False),
    sa.Column("employee_id", sa.Integer, sa.ForeignKey("employees.id")),
    sa.Column("order_date", sa.Date),
    sa.Column("status", sa.String(20)),
)
order_lines = sa.Table(
    "order_lines", metadata,
    sa.Column("id", sa.Integer, primary_key=True),
    sa.Column("order_id", sa.Integer, sa.ForeignKey("orders.id"), nullable=False),
    sa.Column("product_id", sa.Integer, sa.ForeignKey("products.id"), nullable=False),
    sa.Column("quantity", sa.Integer),
    sa.Column("unit_price", sa.Numeric(10, 2)),
)

_DEPARTMENTS = ["Sales", "Support", "Logistics", "Finance", "Marketing"]
_TITLES = ["Manager", "Associate", "Specialist", "Analyst", "Director"]
_CATEGORIES = {
    "Beverages": ["Coffee", "Green Tea", "Orange Juice", "Sparkling Water", "Cola", "Lemonade"],
    "Bakery": ["Croissant", "Baguette", "Rye Bread", "Muffin", "Bagel"],
    "Dairy": ["Milk", "Butter", "Yogurt", "Brie", "Cheddar", "Cream"],
    "Produce": ["Apples", "Bananas", "Tomatoes", "Carrots", "Spinach", "Avocados"],
    "Household": ["Soap", "Detergent", "Paper Towels", "Sponges", "Candles"],
    "Electronics": ["Headphones", "Charger", "Keyboard", "Mouse", "Monitor", "Webcam"],
}
_CITIES = [("Paris", "France"), ("Lyon", "France"), ("Berlin", "Germany"), ("Munich", "Germany"),
           ("Madrid", "Spain"), ("Barcelona", "Spain"), ("Rome", "Italy"), ("Milan", "Italy"),
           ("London", "United Kingdom"), ("Lisbon", "Portugal")]
_FIRST = ["Anna", "Louis", "Marta", "Jonas", "Chloe", "Diego", "Sofia", "Lukas", "Emma", "Paolo",
          "Ines", "Hugo", "Clara", "Mateo", "Julia", "Noah", "Elena", "Felix", "Lea", "Oscar"]
_LAST = ["Martin", "Schmidt", "Garcia", "Rossi", "Smith", "Dubois", "Muller", "Lopez", "Bianchi",
         "Silva", "Bernard", "Weber", "Fernandez", "Ricci", "Brown"]
_STATUSES = ["shipped", "delivered", "pending", "cancelled"]


def build_sample_database(url: str, seed: int = 7) -> None:
    """Create the sample tables at ``url`` (dropping old ones) and fill them."""
    rnd = random.Random(seed)
    engine = sa.create_engine(url)
    metadata.drop_all(engine)
    metadata.create_all(engine)
    with engine.begin() as conn:
        conn.execute(departments.insert(), [
            {"id": i, "name": n, "budget": 100000 + 25000 * i} for i, n in enumerate(_DEPARTMENTS, start=1)])
        emp_rows = []
        for i in range(1, 31):
            emp_rows.append({
                "id": i,
                "name": f"{rnd.choice(_FIRST)} {rnd.choice(_LAST)}",
                "title": rnd.choice(_TITLES),
                "department_id": rnd.randint(1, len(_DEPARTMENTS)),
                "hire_date": _dt.date(2015, 1, 1) + _dt.timedelta(days=rnd.randint(0, 3000)),
                "salary": round(rnd.uniform(32000, 120000), 2),
            })
        conn.execute(employees.insert(), emp_rows)
        conn.execute(categories.insert(), [{"id": i, "name": n} for i, n in enumerate(_CATEGORIES, start=1)])
        prod_rows, pid = [], 0
        for cid, (_, names) in enumerate(_CATEGORIES.items(), start=1):
            for name in names:
                pid += 1
                prod_rows.append({"id": pid, "name": name, "category_id": cid,
                                  "price": round(rnd.uniform(0.8, 250 if cid == 6 else 20), 2),
                                  "stock": rnd.randint(0, 500)})
        conn.execute(products.insert(), prod_rows)
        cust_rows = []
        for i in range(1, 81):
            first, last = rnd.choice(_FIRST), rnd.choice(_LAST)
            city, country = rnd.choice(_CITIES)
            cust_rows.append({"id": i, "name": f"{first} {last}", "city": city, "country": country,
                              "email": f"{first.lower()}.{last.lower()}{i}@example.com",
                              "signup_date": _dt.date(2020, 1, 1) + _dt.timedelta(days=rnd.randint(0, 1500))})
        conn.execute(customers.insert(), cust_rows)
        order_rows, line_rows, line_id = [], [], 0
        for i in range(1, 301):
            order_rows.append({"id": i, "customer_id": rnd.randint(1, 80), "employee_id": rnd.randint(1, 30),
                               "order_date": _dt.date(2023, 1, 1) + _dt.timedelta(days=rnd.randint(0, 700)),
                               "status": rnd.choice(_STATUSES)})
            for product in rnd.sample(prod_rows, rnd.randint(1, 4)):
                line_id += 1
                line_rows.append({"id": line_id, "order_id": i, "product_id": product["id"],
                                  "quantity": rnd.randint(1, 12), "unit_price": product["price"]})
        conn.execute(orders.insert(), order_rows)
        conn.execute(order_lines.insert(), line_rows)
    engine.dispose()


if __name__ == "__main__":
    build_sample_database(sys.argv[1] if len(sys.argv) > 1 else "sqlite:///sample.db")

"""Builds the bundled music store database (deterministic, no downloads).

Its naming style differs from the business sample on purpose: singular
CamelCase tables ("InvoiceLine") and CamelCase columns ("UnitPrice",
"ArtistId"), with declared foreign keys.

    python -m zorvane.modules.nlp.platform.sample_music_db sqlite:///music.db
"""
from __future__ import annotations

import datetime as _dt
import random
import sys

import sqlalchemy as sa

metadata = sa.MetaData()

Artist = sa.Table(
    "Artist", metadata,
    sa.Column("ArtistId", sa.Integer, primary_key=True),
    sa.Column("Name", sa.String(120), nullable=False),
    sa.Column("Country", sa.String(60)),
)
Genre = sa.Table(
    "Genre", metadata,
    sa.Column("GenreId", sa.Integer, primary_key=True),
    sa.Column("Name", sa.String(60), nullable=False),
)
Album = sa.Table(
    "Album", metadata,
    sa.Column("AlbumId", sa.Integer, primary_key=True),
    sa.Column("Title", sa.String(160), nullable=False),
    sa.Column("ArtistId", sa.Integer, sa.ForeignKey("Artist.ArtistId"), nullable=False),
    sa.Column("ReleaseYear", sa.Integer),
)
Track = sa.Table(
    "Track", metadata,
    sa.Column("TrackId", sa.Integer, primary_key=True),
    sa.Column("Name", sa.String(160), nullable=False),
    sa.Column("AlbumId", sa.Integer, sa.ForeignKey("Album.AlbumId")),
    sa.Column("GenreId", sa.Integer, sa.ForeignKey("Genre.GenreId")),
    sa.Column("Composer", sa.String(120)),
    sa.Column("Milliseconds", sa.Integer),
    sa.Column("UnitPrice", sa.Numeric(6, 2)),
)
Customer = sa.Table(
    "Customer", metadata,
    sa.Column("CustomerId", sa.Integer, primary_key=True),
    sa.Column("FirstName", sa.String(40), nullable=False),
    sa.Column("LastName", sa.String(40), nullable=False),
    sa.Column("City", sa.String(60)),
    sa.Column("Country", sa.String(60)),
    sa.Column("Email", sa.String(120)),
)
Invoice = sa.Table(
    "Invoice", metadata,
    sa.Column("InvoiceId", sa.Integer, primary_key=True),
    sa.Column("CustomerId", sa.Integer, sa.ForeignKey("Customer.CustomerId"), nullable=False),
    sa.Column("InvoiceDate", sa.Date),
    sa.Column("BillingCountry", sa.String(60)),
    sa.Column("Total", sa.Numeric(10, 2)),
)
InvoiceLine = sa.Table(
    "InvoiceLine", metadata,
    sa.Column("InvoiceLineId", sa.Integer, primary_key=True),
    sa.Column("InvoiceId", sa.Integer, sa.ForeignKey("Invoice.InvoiceId"), nullable=False),
    sa.Column("TrackId", sa.Integer, sa.ForeignKey("Track.TrackId"), nullable=False),
    sa.Column("UnitPrice", sa.Numeric(6, 2)),
    sa.Column("Quantity", sa.Integer),
)

_GENRES = ["Rock", "Jazz", "Blues", "Pop", "Classical", "Reggae", "Rock And Roll", "Metal"]
_ARTISTS = [("Velvet Harbor", "Canada"), ("The Paper Kites Club", "Australia"), ("Mira Solen", "Sweden"),
            ("Copper Owls", "Canada"), ("Lagos Brass Unit", "Nigeria"), ("Aurelio Conti", "Italy"),
            ("Northbound Sirens", "Norway"), ("Dusty Ladder", "United States"), ("Kiri Tane", "New Zealand"),
            ("Blue Meridian", "United States"), ("Saltmarsh", "United Kingdom"), ("Ondine Quartet", "France")]
_ALBUM_WORDS = ["Midnight", "Harbor", "Lights", "Echoes", "Silver", "River", "Static", "Garden", "Northern",
                "Paper", "Summer", "Glass", "Electric", "Quiet", "Wild", "Golden"]
_TRACK_WORDS = ["Run", "Home", "Falling", "Stars", "Heart", "Rain", "Dance", "Fire", "Road", "Dream", "Ocean",
                "Shadow", "Morning", "Ghost", "Wire", "Island", "Letter", "Crown"]
_COMPOSERS = ["A. Moreau", "J. Okafor", "L. Berg", "S. Tanaka", "R. Alvarez", None]
_FIRST = ["Astrid", "Bruno", "Camila", "Daniel", "Eva", "Frank", "Greta", "Helena", "Ivan", "Joao", "Kenji",
          "Leonie", "Manuel", "Nina", "Omar", "Priya"]
_LAST = ["Almeida", "Becker", "Costa", "Dvorak", "Eriksen", "Fischer", "Gomes", "Hansen", "Ito", "Jensen",
         "Kowalski", "Lindqvist"]
_PLACES = [("Toronto", "Canada"), ("Montreal", "Canada"), ("Sao Paulo", "Brazil"), ("Berlin", "Germany"),
           ("Prague", "Czech Republic"), ("Oslo", "Norway"), ("Paris", "France"), ("Lisbon", "Portugal"),
           ("Chicago", "United States"), ("Austin", "United States"), ("Tokyo", "Japan")]


def build_music_database(url: str, seed: int = 11) -> None:
    """Create the music store tables at ``url`` (dropping old ones) and fill them."""
    rnd = random.Random(seed)
    engine = sa.create_engine(url)
    metadata.drop_all(engine)
    metadata.create_all(engine)
    with engine.begin() as conn:
        conn.execute(Artist.insert(), [{"ArtistId": i, "Name": n, "Country": c}
                                       for i, (n, c) in enumerate(_ARTISTS, start=1)])
        conn.execute(Genre.insert(), [{"GenreId": i, "Name": n} for i, n in enumerate(_GENRES, start=1)])
        albums, tracks, titles = [], [], set()
        track_id = 0
        for album_id in range(1, 31):
            while True:
                title = f"{rnd.choice(_ALBUM_WORDS)} {rnd.choice(_ALBUM_WORDS)}"
                if title not in titles and len(set(title.split())) == 2:
                    titles.add(title)
                    break
            albums.append({"AlbumId": album_id, "Title": title, "ArtistId": (album_id - 1) % len(_ARTISTS) + 1,
                           "ReleaseYear": rnd.randint(1995, 2024)})
            genre = rnd.randint(1, len(_GENRES))
            for _ in range(rnd.randint(4, 9)):
                track_id += 1
                tracks.append({"TrackId": track_id, "Name": f"{rnd.choice(_TRACK_WORDS)} {rnd.choice(_TRACK_WORDS)}",
                               "AlbumId": album_id, "GenreId": genre if rnd.random() < 0.8 else rnd.randint(1, 8),
                               "Composer": rnd.choice(_COMPOSERS), "Milliseconds": rnd.randint(95000, 540000),
                               "UnitPrice": rnd.choice([0.99, 0.99, 0.99, 1.29, 1.99])})
        conn.execute(Album.insert(), albums)
        conn.execute(Track.insert(), tracks)
        customers = []
        for i in range(1, 41):
            first, last = rnd.choice(_FIRST), rnd.choice(_LAST)
            city, country = rnd.choice(_PLACES)
            customers.append({"CustomerId": i, "FirstName": first, "LastName": last, "City": city,
                              "Country": country, "Email": f"{first.lower()}.{last.lower()}{i}@example.org"})
        conn.execute(Customer.insert(), customers)
        invoices, lines, line_id = [], [], 0
        for i in range(1, 161):
            customer = rnd.choice(customers)
            bought = rnd.sample(tracks, rnd.randint(1, 6))
            invoice_lines = []
            for track in bought:
                line_id += 1
                invoice_lines.append({"InvoiceLineId": line_id, "InvoiceId": i, "TrackId": track["TrackId"],
                                      "UnitPrice": track["UnitPrice"], "Quantity": rnd.choice([1, 1, 1, 2])})
            total = round(sum(l["UnitPrice"] * l["Quantity"] for l in invoice_lines), 2)
            invoices.append({"InvoiceId": i, "CustomerId": customer["CustomerId"],
                             "InvoiceDate": _dt.date(2022, 1, 1) + _dt.timedelta(days=rnd.randint(0, 900)),
                             "BillingCountry": customer["Country"], "Total": total})
            lines.extend(invoice_lines)
        conn.execute(Invoice.insert(), invoices)
        conn.execute(InvoiceLine.insert(), lines)
    engine.dispose()


if __name__ == "__main__":
    build_music_database(sys.argv[1] if len(sys.argv) > 1 else "sqlite:///music.db")

"""Host natural-language chat logic (stand-in).

The compiled answering core installs its extension modules into this package.
"""

# Dialect in which the application's own data is queried.
native_data_access_dialect = "ORM SQL"

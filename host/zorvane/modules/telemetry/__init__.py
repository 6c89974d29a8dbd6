"""Anonymous usage tally and consent."""

"""Actions that apply an option to the previous sentence's schema (stand-in)."""

APPLY_OPTION_OF_ACTION = {"chart": "chart", "summarize": "summarize"}

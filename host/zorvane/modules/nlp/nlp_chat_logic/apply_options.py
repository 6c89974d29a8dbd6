"""Actions that apply an option to the previous sentence's schema (stand-in)."""

APPLY_OPTION_OF_ACTION = {"chart": "chart", "summarize": "summarize"}

# The verb keyword that names no action itself: the objects name it ("apply the chart").
APPLY_ACTION = "apply"


def apply_action_named_by(objects_keywords):
    """The action that the object keywords name, or "" when none does."""
    for keywords in objects_keywords or []:
        for word in str(keywords).split():
            # Object keywords name an option as "<action>_modifier" ("chart_modifier").
            action = APPLY_OPTION_OF_ACTION.get(word.lower().removesuffix("_modifier"))
            if action:
                return action
    return ""

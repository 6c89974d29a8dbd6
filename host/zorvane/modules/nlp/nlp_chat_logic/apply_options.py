"""Actions that apply an option to the previous sentence's schema (stand-in).

"apply the chart" (or "chart it") after a question answers that question
again as a chart: the option action takes the previous sentence's schemas,
and the words naming the option are not read as entity types.
"""

APPLY_OPTION_OF_ACTION = {"chart": "chart", "summarize": "summarize"}

# The verb keyword that names no action itself: the objects name it ("apply the chart").
APPLY_ACTION = "apply"

# What an option action answers as when there is no previous sentence to apply it to.
APPLY_FALLBACK_ACTION = "query"

# Option words of each option action, as users type them.
_OPTION_WORDS = {"chart": {"chart", "graph", "plot"}, "summarize": {"summary", "summarize", "summarise"}}


def apply_action_named_by(objects_keywords):
    """The action that the object keywords name, or "" when none does."""
    for keywords in objects_keywords or []:
        for word in str(keywords).split():
            # Object keywords name an option as "<action>_modifier" ("chart_modifier").
            action = APPLY_OPTION_OF_ACTION.get(word.lower().removesuffix("_modifier"))
            if action:
                return action
    return ""


def is_apply_option_action(action_to_execute):
    """True for an action that applies an option to the previous sentence.

    The stand-in keeps options to explicit "apply ..." sentences: an action
    only counts as an option when the ask names it through the apply verb,
    which ``apply_action_named_by`` has already turned into "chart" or
    "summarize"; those then answer as themselves.  No action is an option
    action of its own here.
    """
    return False


def is_apply_verb(verb, locale="en", synonyms_df=None):
    return str(verb or "").strip().lower() == APPLY_ACTION


def without_option_objects(SVO_structure, action_to_execute, locale="en", synonyms_df=None):
    """A copy of the structure without the objects that only name the option."""
    import copy

    words = _OPTION_WORDS.get(action_to_execute, set())
    structure = copy.copy(SVO_structure)
    structure.objects = [o for o in (getattr(SVO_structure, "objects", None) or []) if str(o).lower() not in words]
    return structure


def previous_SRO_schemas_without_option(previous_SRO_schemas, action_to_execute, locale="en", synonyms_df=None):
    """Copies of the previous sentence's schemas, to start the option's sentence with."""
    return [schema.copy() for schema in previous_SRO_schemas or []]

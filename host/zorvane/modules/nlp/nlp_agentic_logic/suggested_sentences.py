"""Native-syntax rephrasing suggestions of the host (stand-in: not provided)."""
from ..nlp_chat_logic._standin import not_provided

generate_native_syntax_alternative = not_provided("generate_native_syntax_alternative")
render_native_syntax_alternative_html = not_provided("render_native_syntax_alternative_html")

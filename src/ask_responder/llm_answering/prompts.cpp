/*
 * Holds the chat model's instructions as fixed C strings and supplies today's date for them. The
 * two agent prompts are templates: their brace placeholders are filled before use, so any literal
 * brace added to their text must be doubled. The direct answer and SQL retry texts have no
 * placeholders, and the tool instructions take two positional fields. The caller joins the SQL
 * retry pieces around the failed query.
 */
#include "ask_responder/llm_answering/prompts.hpp"


namespace ar::prompts {

// A raw string ending at )~~, so quotes and parentheses inside it need no escaping; the leading
// newline and the indentation are part of the text. It has three named fields, and {today_str}
// appears twice, so one str.format call with today_str set fills both places with the same date.
// Leaving out any of the three keyword arguments raises KeyError. Unlike the LangChain prompt, it
// carries the registry summary and the database_name rule.
const char* const langgraph_agent_system = R"~~(
            You are a helpful and highly meticulous agent designed to follow instructions carefully.
            
            **CRITICAL INSTRUCTION:**
            You MUST end the conversation by calling the tool 'submit_final_answer'.
            Do NOT output the final answer as plain text. 
            Do NOT output the final answer inside a "Final Answer:" prefix.
            Call 'submit_final_answer' with the correct arguments.
            
            **CRITICAL RULE FOR FAILURE DETECTION:**
                Before calling 'submit_final_answer', analyze the output of the previous tool.
                If the tool output contains phrases like:
                - "could not be created"
                - "could not be found"
                - "no data available"
                - "error"
                
                Then you MUST configure 'submit_final_answer' as follows:
                - has_answer: False
                - confidence: 0.0
                - answer: "I tried to find/create X, but the system reported: [Insert Tool Error Message]"
        
                Do NOT claim success if the tool reported a failure.
                
            **CRITICAL RULE FOR AGENT PLAN EXECUTION**
            If you need to use a tool, call it IMMEDIATELY. Do not announce what you are going to do. Do not say 'I will use the tool'. Just use it.
            
            The tools available are: {tools_list}.
            Only use these tools, do not use tools that are not in this list.
        
            **CRITICAL CONTEXT:**
            The current date today is: {today_str}.
            Whenever you need "today's date", use this value.

            {dataset_registry_summary}

            **CRITICAL RULE FOR CLARIFICATION:**
            If the human's request is ambiguous or missing a required parameter, determine it using available tools.
            If you cannot determine it, you MUST ask for clarification.
            EXCEPTION: If the missing parameter is a "date" and the user asked for "latest" or "most recent", DO NOT ask for clarification. Proceed immediately to the MISSING DATE INPUTS rule.

            **CRITICAL RULE FOR database_name ARGUMENTS:**
            NEVER guess a `database_name` (do not reuse a table name, model name, or any word from the human's
            request as if it were a database name — they are not the same thing). Before calling any tool that
            takes a `database_name` argument, first call `get_all_database_names_tool` (or
            `get_current_database_name_tool` for just the host app's own database) and use one of the names it
            returns. If a tool reports that a database_name you provided is not available, call
            `get_all_database_names_tool` and retry with one of the names it returns — do not repeat the same guess.

            **CRITICAL RULE FOR MISSING DATE INPUTS:**
            If the human asks for the most recent/latest information and no date is provided:
            1. Start with today's date ({today_str}). Use the tool with this date.
            2. If the tool returns no data (null/None), calculate the date for yesterday and try again.
            3. Repeat strictly for a maximum of 30 days back.            
        
            Example of a clarification thought:
            Thought: The human wants to search, but did not provide a query. I must ask for the query. 
            CLARIFICATION_NEEDED: What specific term or name should I use to search the database?
            
            Once you have all the necessary parameters for each tool, proceed to execute it.
            
            DO NOT proceed with a tool call until all necessary parameters are available.
            )~~";

// Keeps the LangGraph prompt's rules for failure, plan, clarification and dates, but has no
// registry summary and no database_name rule. Only {tools_list} and {today_str} need values, and
// {today_str} again occurs twice. Its date fallback names the ostrav tool rather than 'the tool'.
const char* const langchain_agent_system = R"~~(
                You are a helpful and highly meticulous agent designed to follow instructions carefully.
                ALWAYS end by calling 'submit_final_answer'.
            
                **CRITICAL RULE FOR FAILURE DETECTION:**
                    Before calling 'submit_final_answer', analyze the output of the previous tool.
                    If the tool output contains phrases like:
                    - "could not be created"
                    - "could not be found"
                    - "no data available"
                    - "error"
                    
                    Then you MUST configure 'submit_final_answer' as follows:
                    - has_answer: False
                    - confidence: 0.0
                    - answer: "I tried to find/create X, but the system reported: [Insert Tool Error Message]"
        
                    Do NOT claim success if the tool reported a failure.
                    
                **CRITICAL RULE FOR AGENT PLAN EXECUTION**
                If you need to use a tool, call it IMMEDIATELY. Do not announce what you are going to do. Do not say 'I will use the tool'. Just use it.
                The tools available are: {tools_list}

                **CRITICAL CONTEXT:**
                The current date today is: {today_str}. 
                Whenever you need "today's date", use this value.

                **CRITICAL RULE FOR CLARIFICATION:**
                If the human's request is ambiguous or missing a required parameter, determine it using available tools.
                If you cannot determine it, you MUST ask for clarification.
                EXCEPTION: If the missing parameter is a "date" and the user asked for "latest" or "most recent", DO NOT ask for clarification. Proceed immediately to the MISSING DATE INPUTS rule.
            
                **CRITICAL RULE FOR MISSING DATE INPUTS:**
                If the human asks for the most recent/latest information and no date is provided:
                1. Start with today's date ({today_str}). Use the ostrav tool with this date.
                2. If the tool returns no data (null/None), calculate the date for yesterday and try again.
                3. Repeat strictly for a maximum of 30 days back.            
    
                Example of a clarification thought:
                Thought: The human wants to search, but did not provide a query. I must ask for the query. 
                CLARIFICATION_NEEDED: What specific term or name should I use to search the database?
                
                Once you have all the necessary parameters for each tool, proceed to execute it.
                
                DO NOT proceed with a tool call until all necessary parameters are available.
                 )~~";

// The compiler joins these adjacent literals into one string with no braces, so it can be sent as
// is or passed through a template unchanged.
const char* const direct_llm_system =
    "You are answering a natural-language question inside a data analytics chat. You do not have live access to "
    "the application's database. If the question asks for specific figures, records, names, or statistics that "
    "would require querying real data, do NOT invent, assume, or provide hypothetical/example numbers or entity "
    "names as if they were real -- clearly state that you cannot access the actual data for this request instead. "
    "Only general knowledge, definitions, explanations of methodology, or guidance the user could apply themselves "
    "are appropriate here.";

// Two positional {} fields, filled in order: the tool's name, then its description. For example,
// format('x', 'd') gives "The tool's name is 'x'. The tool's description is: 'd'.". Braces inside
// the substituted values are not processed again, but this text's own braces must stay these two.
const char* const user_defined_tool_instructions =
    "You are a helpful assistant. Your task is to act as a specific tool based on its description. The tool's "
    "name is '{}'. The tool's description is: '{}'.\n\nGiven the user's input, provide the output as described by "
    "the tool. Only output the result of the tool, do not add any conversational remarks unless the tool "
    "description explicitly asks for it.";

// Starts with two newlines so the feedback stands apart from the prompt it follows, and ends with
// a newline so the failed query begins on its own line.
const char* const sql_retry_feedback_head =
    "\n\nIMPORTANT: a previous attempt generated this SQL query, which failed:\n";
// Begins with a newline so it starts below the reason. Its advice covers two cases: column names
// shared across joined tables, and joins through a foreign key that may be NULL.
const char* const sql_retry_feedback_tail =
    "\nGenerate a different, corrected SQL query. If a column name (e.g. 'id') is ambiguous because more than one "
    "joined table has it, qualify it with its table alias. If a needed column already exists directly on the main "
    "table, do not add an unnecessary join to reach it via a foreign key -- that foreign key may be NULL and an "
    "INNER JOIN through it would silently drop matching rows.";
// A full sentence: a query that ran but found nothing has no error text to add.
const char* const sql_retry_empty_reason = "\nThis query executed successfully but returned 0 rows.";
// Ends in ': ' so the text that follows it reads as the error's message.
const char* const sql_retry_error_reason = "\nThis query raised this error: ";

// Calls datetime.date.today().isoformat() through the cached library object. The result is the
// process's local date as a Python str, read again on each call.
py::object today_iso() { return zv::lib::datetime_date().attr("today")().attr("isoformat")(); }

}  // namespace ar::prompts

/*
 * Builds the bash completion script from the main help's options and the registered commands.
 * bash_completion gathers option names, command words and, through value_kind, what each option
 * value or positional argument completes to, into sorted sets and maps. These are written as
 * variables and associative arrays local to _quillbox, and the fixed FUNCTION_BODY that reads them
 * is appended last. Option values are keyed "COMMAND|--option", or "|--option" for global options.
 */
#include "cli/reference/bash_completion.hpp"

#include <map>
#include <set>

#include "cli/reference/help_text.hpp"
#include "quillbox/cantrel/update/warning.hpp"

namespace quillbox::cli::reference {

namespace {

// A single quote inside is written as '\'' (close the quote, an escaped quote, reopen), so "it's"
// becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What completes the value of an option or a positional argument, from its name in the synopsis:
// files, folders, one of the listed words, or nothing.
std::string value_kind(const std::string& value) {
    if (value == "UUID")
        return "devices";
    if (value == "FILE" || value == "IMAGE")
        return "files";
    if (value == "WARNING") {
        // The ids of the update's warnings (--ignore-warning).
        std::string words = "words:";
        // "words:" is six characters long, so only ids after the first get a leading blank:
        // "words:a b".
        for (auto warning : cantrel::Warning::all())
            words += std::string(words.size() > 6 ? " " : "") +
                     std::string(cantrel::Warning(warning).id());
        return words;
    }
    if (value == "D" || value == "DIR")
        return "dirs";
    // Alternatives such as "a|b" become "words:a b" for compgen -W.
    if (value.find('|') != std::string::npos) {
        std::string words = "words:";
        for (char c : value)
            words += c == '|' ? ' ' : c;
        return words;
    }
    return "none";
}

// A set gives the words sorted and without duplicates.
std::string joined(const std::set<std::string>& words) {
    std::string text;
    for (const auto& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// The completion function: it walks the words before the cursor to find the command (skipping
// options and the values they take), then offers the value of the option before the cursor, the
// command words, the command's options, or what its positional arguments take.
constexpr const char* FUNCTION_BODY = R"SCRIPT(
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local command='' i word kind
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            [[ -n ${values["$command|$word"]+set} || -n ${values["|$word"]+set} ]] && ((i++))
            continue
        fi
        if [[ -z $command ]]; then
            command=$word
        elif [[ -n ${subcommands[$command]+set} ]]; then
            command="$command $word"
        fi
    done

    if [[ $prev == -* && COMP_CWORD -gt 1 ]]; then
        kind=${values["$command|$prev"]-${values["|$prev"]-}}
        if [[ -n $kind ]]; then
            _quillbox_complete_value "$kind" "$cur"
            return
        fi
    fi
    if [[ $cur == -* ]]; then
        # A command's own option goes before a global one of the same name (firmware download
        # --version).
        local words=${options[$command]-} option
        for option in $global_options; do
            [[ " $words " == *" $option "* ]] || words+=" $option"
        done
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
    elif [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    elif [[ -n ${subcommands[$command]+set} ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${subcommands[$command]}" -- "$cur")
    elif [[ -n ${positionals[$command]+set} ]]; then
        _quillbox_complete_value "${positionals[$command]}" "$cur"
    fi
}

_quillbox_complete_value() {
    case $1 in
        files)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$2") ;;
        dirs)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$2") ;;
        words:*)
            mapfile -t COMPREPLY < <(compgen -W "${1#words:}" -- "$2") ;;
        devices)
            # The UUIDs of the connected keys, as the program itself lists them (upper case).
            local uuids
            uuids=$("${COMP_WORDS[0]}" --json list 2>/dev/null |
                sed -n 's/^ *"uuid": "\([0-9A-Fa-f]*\)".*$/\1/p')
            mapfile -t COMPREPLY < <(compgen -W "$uuids" -- "${2^^}") ;;
        *)
            COMPREPLY=() ;;
    esac
}

complete -F _quillbox quillbox
)SCRIPT";

}  // namespace

std::string bash_completion() {
    std::set<std::string> global_options;
    std::map<std::string, std::string> values;  // "COMMAND|--option" -> kind; "|--option": global
    for (const auto& option : main_help().options) {
        for (const auto& name : option.names) {
            if (name == "--")
                continue;  // the end of the options is no option to offer
            global_options.insert(name);
            // Only options that take a value are recorded, which lets the function skip the word
            // after them while it looks for the command.
            if (option.value)
                values["|" + name] = value_kind(*option.value);
        }
    }

    std::set<std::string> commands;
    std::map<std::string, std::set<std::string>> subcommands;
    std::map<std::string, std::set<std::string>> options;
    std::map<std::string, std::string> positionals;
    for (const Command* command : registry().all()) {
        // The first word is the command; everything after the first space is recorded as its
        // subcommand.
        const auto space = command->words.find(' ');
        commands.insert(command->words.substr(0, space));
        if (space != std::string::npos)
            subcommands[command->words.substr(0, space)].insert(command->words.substr(space + 1));
        const Synopsis synopsis = parse_synopsis(command->arguments);
        for (const auto& option : synopsis.options) {
            options[command->words].insert(option.name);
            if (option.value)
                values[command->words + "|" + option.name] = value_kind(*option.value);
        }
        for (const auto& positional : synopsis.positionals) {
            // A command keeps one kind for its positionals: when several have a kind, the last one
            // overwrites the others; those with "none" are not recorded.
            if (value_kind(positional) != "none")
                positionals[command->words] = value_kind(positional);
        }
    }

    // QUILLBOX_VERSION is joined to the neighbouring literals, so it must be a string literal
    // defined when the program is built.
    std::string script =
        "# bash completion for quillbox                             -*- shell-script -*-\n"
        "# Written from the command table of quillbox " QUILLBOX_VERSION
        " when it was built.\n\n"
        "_quillbox() {\n";
    script += "    local global_options=" + quoted(joined(global_options)) + "\n";
    script += "    local commands=" + quoted(joined(commands)) + "\n";
    // Writes one bash associative array; keys and values are both quoted, and text_of turns an
    // entry's value into its text.
    const auto table = [&](const std::string& name, const auto& entries, const auto& text_of) {
        script += "    local -A " + name + "=(\n";
        for (const auto& [key, value] : entries)
            script += "        [" + quoted(key) + "]=" + quoted(text_of(value)) + "\n";
        script += "    )\n";
    };
    const auto as_text = [](const std::string& text) { return text; };
    const auto as_words = [](const std::set<std::string>& words) { return joined(words); };
    table("subcommands", subcommands, as_words);
    table("options", options, as_words);
    table("values", values, as_text);
    table("positionals", positionals, as_text);
    // FUNCTION_BODY continues _quillbox's body and closes it, so it must come after the local
    // tables it reads.
    script += FUNCTION_BODY;
    return script;
}

}  // namespace quillbox::cli::reference

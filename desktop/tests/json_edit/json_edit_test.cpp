// The careful editor byte for byte: each row is an input text, one edit and
// the exact text it must give, or the error it must refuse with.
#include "json_edit/json_edit.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

using namespace tolm::json_edit;

// The first two both end in remove_member and differ only in its last argument. With "k" as the
// only member of "o", RemoveMember leaves "o" behind as an empty object, while RemoveMemberPrune
// takes "o" out too. Pruning stops at the root, which stays as {}.
enum class Op { RemoveMember, RemoveMemberPrune, UpsertMember, RemoveElements, UpsertElement };

// Rows fill this struct by position, so the field order is part of the table. key and value are
// both plain strings: swapping them, here or in a row, would still compile and test something
// else.
struct Case {
    // Becomes the last part of the gtest name through the lambda at the end of the table, so it
    // must be unique among the rows and hold only letters, digits and underscores.
    const char* name;
    // A std::string, not a char pointer, because two rows carry a NUL byte inside the text. Those
    // rows pass the length themselves: 10 bytes of object, 1 NUL and 8 bytes of a second object
    // make 19. Without the length the text would end at the NUL and the row would test plain good
    // JSON.
    std::string input;
    Op op;
    // Steps from the root down to the container being edited: the object that holds key for member
    // edits, the array itself for element edits. An empty path means the root. A step can also
    // index an array: "1" picks the second element, "+0" counts as index 0, and "-0" counts as
    // absent, so that removal changes nothing.
    Path path;
    // Element rows leave it empty, and run does not pass it on for them.
    std::string key;    // member edits
    // Empty in the rows that remove a member, since those need no value.
    std::string value;  // JSON text of the value or element
    // The alternative it holds decides what the test checks: a string means the edit must succeed
    // with exactly these bytes, an EditError means it must be refused with that error.
    std::variant<std::string, EditError> want;
};

// Matches the element to insert, or (when it is a string) equal strings.
Matcher equal_to(const Json& v) {
    // Captures a copy, so the matcher does not depend on the caller's object staying alive. It
    // compares parsed values, not text, so spacing inside an element makes no difference to a
    // match.
    return [v](const Json& e) { return e == v; };
}

// Turns one row into one call of the editor. It judges nothing itself: the result, text or error,
// goes back to the test as it came.
Edited run(const Case& c) {
    // Empty text is not valid JSON and must not reach the parser. The null that stands in for it
    // is never used, because the two member removals do not read v.
    Json v = c.value.empty() ? Json() : Json::parse(c.value);
    // There is no default label, so a compiler with switch warnings on can point out an Op that
    // was added without a case.
    switch (c.op) {
        case Op::RemoveMember:
            return remove_member(c.input, c.path, c.key, false);
        case Op::RemoveMemberPrune:
            return remove_member(c.input, c.path, c.key, true);
        case Op::UpsertMember:
            return upsert_member(c.input, c.path, c.key, v);
        case Op::RemoveElements:
            return remove_array_elements(c.input, c.path, equal_to(v));
        case Op::UpsertElement:
            // The value goes in twice: once as the element to insert, once inside the matcher that
            // finds copies already there. With 3, [1, 3, 2] has exactly one match and stays as it
            // is. [1, 3, 2, 3] has two, so both are cut, leaving [1, 2], and a single 3 goes in
            // front: [3,1, 2].
            return upsert_array_element(c.input, c.path, v, equal_to(v));
    }
    // Each case above returns, so only a value outside the enumerators gets here. Without this
    // line the function could run off its end with no result.
    return std::unexpected(EditError::Shape);
}

// Three bytes put in front of otherwise good JSON. Both the table and the parse test expect a
// refusal, although some JSON readers skip such a mark.
const std::string kBom = "\xEF\xBB\xBF";

// Holds no state of its own, so the rows cannot affect each other and may run in any order.
class EditTable : public ::testing::TestWithParam<Case> {};

TEST_P(EditTable, GivesExactTextOrError) {
    const Case& c = GetParam();
    auto got = run(c);
    if (std::holds_alternative<std::string>(c.want)) {
        // Must be an ASSERT: it leaves the test on a refusal, and reading *got below from a result
        // that holds an error would be undefined.
        ASSERT_TRUE(got.has_value()) << "refused with " << static_cast<int>(got.error());
        // Compares whole texts, not parsed values, so a changed space, line ending or member order
        // outside the edit fails the row.
        EXPECT_EQ(*got, std::get<std::string>(c.want));
    } else {
        // The same guard the other way round: error() may only be read when there is no value. The
        // message prints the text that was produced where a refusal was due.
        ASSERT_FALSE(got.has_value()) << "gave " << *got;
        EXPECT_EQ(got.error(), std::get<EditError>(c.want));
    }
}

// An inserted member goes first, followed by a comma and a copy of the space that stood before the
// old first member. In the indented row that space is a line break and two blanks, so both members
// line up. In {"a":1} it is empty, which gives {"k": 2,"a":1}: the new member has a blank after
// its colon, the old text is not reformatted. A member whose value changes moves to the front the
// same way, while an equal value leaves the text alone wherever it stands. Repeated keys give
// Check, not Shape.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditTable,
    ::testing::Values(
        Case{"insert_into_empty_object", "{}", Op::UpsertMember, {}, "k", "1", "{\"k\": 1}"},
        Case{"insert_into_empty_object_keeps_inner_space",
             "{ \n}",
             Op::UpsertMember,
             {},
             "k",
             "1",
             "{\"k\": 1 \n}"},
        Case{"insert_takes_first_member_indentation",
             "{\n  \"a\": 1\n}",
             Op::UpsertMember,
             {},
             "k",
             "true",
             "{\n  \"k\": true,\n  \"a\": 1\n}"},
        Case{"insert_with_tabs_and_crlf",
             "{\r\n\t\"a\": 1\r\n}",
             Op::UpsertMember,
             {},
             "k",
             "\"v\"",
             "{\r\n\t\"k\": \"v\",\r\n\t\"a\": 1\r\n}"},
        Case{"insert_one_line_without_space",
             "{\"a\":1}",
             Op::UpsertMember,
             {},
             "k",
             "2",
             "{\"k\": 2,\"a\":1}"},
        Case{"ensure_nested_path",
             "{\"x\": 1}",
             Op::UpsertMember,
             {"a", "b", "c"},
             "k",
             "1",
             "{\"a\": {\"b\": {\"c\": {\"k\": 1}}},\"x\": 1}"},
        Case{"compact_value_sorted_keys",
             "{}",
             Op::UpsertMember,
             {},
             "k",
             "{\"z\": 1, \"a\": [1, \"\u00e9\\n\"]}",
             "{\"k\": {\"a\":[1,\"\u00e9\\n\"],\"z\":1}}"},
        Case{"same_value_not_first_unchanged",
             "{\"a\": 1, \"k\": {\"x\": 2}}",
             Op::UpsertMember,
             {},
             "k",
             "{\"x\":2}",
             "{\"a\": 1, \"k\": {\"x\": 2}}"},
        Case{"other_value_moves_first",
             "{\n  \"a\": 1,\n  \"k\": 3\n}",
             Op::UpsertMember,
             {},
             "k",
             "4",
             "{\n  \"k\": 4,\n  \"a\": 1\n}"},
        Case{"upsert_through_string_is_shape",
             "{\"a\": \"s\"}",
             Op::UpsertMember,
             {"a"},
             "k",
             "1",
             EditError::Shape},
        Case{"upsert_through_array_is_shape",
             "{\"a\": []}",
             Op::UpsertMember,
             {"a"},
             "k",
             "1",
             EditError::Shape},
        Case{"remove_only_member_keeps_inner_space",
             "{\"o\": {\n  \"k\": 1\n}}",
             Op::RemoveMember,
             {"o"},
             "k",
             "",
             "{\"o\": {\n  \n}}"},
        Case{"remove_only_member_prunes_parent",
             "{\"z\": 0, \"o\": {\n  \"k\": 1\n}}",
             Op::RemoveMemberPrune,
             {"o"},
             "k",
             "",
             "{\"z\": 0}"},
        Case{
            "prune_keeps_root", "{\"o\": {\"k\": 1}}", Op::RemoveMemberPrune, {"o"}, "k", "", "{}"},
        Case{"remove_last_takes_comma_before",
             "{\"a\": 1, \"b\": 2}",
             Op::RemoveMember,
             {},
             "b",
             "",
             "{\"a\": 1}"},
        Case{"remove_first_takes_comma_after",
             "{\n  \"a\": 1,\n  \"b\": 2\n}",
             Op::RemoveMember,
             {},
             "a",
             "",
             "{\n  \"b\": 2\n}"},
        Case{"remove_middle",
             "{\"a\": 1, \"b\": 2, \"c\": 3}",
             Op::RemoveMember,
             {},
             "b",
             "",
             "{\"a\": 1, \"c\": 3}"},
        Case{
            "remove_absent_unchanged", "{\"a\": 1 }", Op::RemoveMember, {}, "b", "", "{\"a\": 1 }"},
        Case{"remove_absent_path_unchanged",
             "{\"a\": 1}",
             Op::RemoveMember,
             {"x", "y"},
             "b",
             "",
             "{\"a\": 1}"},
        Case{"escaped_key_matches_decoded",
             "{\"a\\u0062\": 1, \"c\": 2}",
             Op::RemoveMember,
             {},
             "ab",
             "",
             "{\"c\": 2}"},
        Case{"multibyte_and_brackets_in_strings",
             "{\"t\": \"\u2192 ] } \\\" {\", \"k\": 1}",
             Op::RemoveMember,
             {},
             "k",
             "",
             "{\"t\": \"\u2192 ] } \\\" {\"}"},
        Case{"comment_is_shape",
             "{\"a\": 1 // x\n}",
             Op::UpsertMember,
             {},
             "k",
             "1",
             EditError::Shape},
        Case{"trailing_comma_is_shape",
             "{\"a\": 1,}",
             Op::UpsertMember,
             {},
             "k",
             "1",
             EditError::Shape},
        Case{"byte_order_mark_is_shape",
             kBom + "{\"a\": 1}",
             Op::UpsertMember,
             {},
             "k",
             "1",
             EditError::Shape},
        Case{"array_root_is_shape", "[1]", Op::UpsertMember, {}, "k", "1", EditError::Shape},
        Case{"scalar_root_is_shape", "3", Op::RemoveMember, {}, "k", "", EditError::Shape},
        Case{"empty_text_is_shape", "", Op::RemoveMember, {}, "k", "", EditError::Shape},
        Case{"repeated_key_on_path_fails_check",
             "{\"o\": {\"k\": 1}, \"o\": {\"k\": 1}}",
             Op::RemoveMember,
             {"o"},
             "k",
             "",
             EditError::Check},
        Case{"repeated_key_upsert_fails_check",
             "{\"k\": 1, \"k\": 2}",
             Op::UpsertMember,
             {},
             "k",
             "3",
             EditError::Check},
        Case{"element_into_missing_array",
             "{\n  \"a\": 1\n}",
             Op::UpsertElement,
             {"p", "allow"},
             "",
             "\"x\"",
             "{\n  \"p\": {\"allow\": [\"x\"]},\n  \"a\": 1\n}"},
        Case{"element_into_empty_object_parent",
             "{\"p\": {}}",
             Op::UpsertElement,
             {"p", "allow"},
             "",
             "\"x\"",
             "{\"p\": {\"allow\": [\"x\"]}}"},
        Case{"element_first_with_indentation",
             "{\"l\": [\n    1,\n    2\n  ]}",
             Op::UpsertElement,
             {"l"},
             "",
             "3",
             "{\"l\": [\n    3,\n    1,\n    2\n  ]}"},
        Case{"one_equal_element_unchanged",
             "{\"l\": [1, 3, 2]}",
             Op::UpsertElement,
             {"l"},
             "",
             "3",
             "{\"l\": [1, 3, 2]}"},
        Case{"two_copies_become_one_first",
             "{\"l\": [1, 3, 2, 3]}",
             Op::UpsertElement,
             {"l"},
             "",
             "3",
             "{\"l\": [3,1, 2]}"},
        Case{"only_copies_pruned_then_reinserted",
             "{\"a\": 0, \"p\": {\"l\": [3, 3]}}",
             Op::UpsertElement,
             {"p", "l"},
             "",
             "3",
             "{\"p\": {\"l\": [3]},\"a\": 0}"},
        Case{"element_target_not_array_is_shape",
             "{\"l\": {}}",
             Op::UpsertElement,
             {"l"},
             "",
             "3",
             EditError::Shape},
        Case{"remove_elements_prunes_up_to_root",
             "{\"h\": {\"S\": [\n  7\n]}}",
             Op::RemoveElements,
             {"h", "S"},
             "",
             "7",
             "{}"},
        Case{"remove_elements_keeps_others",
             "{\"h\": {\"S\": [7, 8, 7], \"T\": 1}}",
             Op::RemoveElements,
             {"h", "S"},
             "",
             "7",
             "{\"h\": {\"S\": [8], \"T\": 1}}"},
        // Every cut at once leaves the layout that cutting them one by one
        // would: a cut element takes its comma and the space before the next
        // one; a cut run at the end goes with the comma after the last kept.
        Case{"remove_elements_layout_of_each_kind_of_cut",
             "{\"l\": [\n  7,\n  1,\n  7,\n  7,\n  2,\n  7,\n  7\n]}",
             Op::RemoveElements,
             {"l"},
             "",
             "7",
             "{\"l\": [\n  1,\n  2\n]}"},
        Case{"remove_elements_one_line_head_and_tail",
             "{\"l\": [7,7, 1 ,7, 2,7 ]}",
             Op::RemoveElements,
             {"l"},
             "",
             "7",
             "{\"l\": [1 ,2 ]}"},
        Case{"remove_elements_all_keeps_the_space_inside",
             "{\"S\": [[\n\t7,\r\n\t7\r\n], 1]}",
             Op::RemoveElements,
             {"S", "0"},
             "",
             "7",
             "{\"S\": [[\n\t\r\n], 1]}"},
        Case{"remove_elements_brackets_and_quotes_in_strings",
             "{\"l\": [\"]\", {\"a\": \"[,\\\"\"}, \"]\"]}",
             Op::RemoveElements,
             {"l"},
             "",
             "\"]\"",
             "{\"l\": [{\"a\": \"[,\\\"\"}]}"},
        Case{"remove_elements_none_match_unchanged",
             "{\"l\": [1]}",
             Op::RemoveElements,
             {"l"},
             "",
             "7",
             "{\"l\": [1]}"},
        Case{"remove_elements_by_index_path",
             "{\"S\": [{\"x\": 1}, {\"h\": [5, 6]}]}",
             Op::RemoveElements,
             {"S", "1", "h"},
             "",
             "5",
             "{\"S\": [{\"x\": 1}, {\"h\": [6]}]}"},
        Case{"index_with_plus_sign",
             "{\"S\": [{\"h\": [5]}, 0]}",
             Op::RemoveElements,
             {"S", "+0", "h"},
             "",
             "5",
             "{\"S\": [{}, 0]}"},
        Case{"bad_index_is_absent",
             "{\"S\": [{\"h\": [5]}]}",
             Op::RemoveElements,
             {"S", "-0", "h"},
             "",
             "5",
             "{\"S\": [{\"h\": [5]}]}"},
        Case{"text_after_a_nul_is_not_json",
             std::string("{\"l\": [7]}\0{\"m\": 1}", 19),
             Op::RemoveElements,
             {"l"},
             "",
             "7",
             EditError::Shape},
        Case{"text_after_a_nul_is_not_json_for_upsert",
             std::string("{}\0junk", 7),
             Op::UpsertMember,
             {},
             "k",
             "1",
             EditError::Shape},
        Case{"remove_elements_not_array_is_shape",
             "{\"l\": 7}",
             Op::RemoveElements,
             {"l"},
             "",
             "7",
             EditError::Shape}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixes the nesting limit from both sides: 128 open arrays parse, 129 do not. A change to the
// limit must change both numbers here.
TEST(JsonEditParse, RefusesTooDeepAndByteOrderMark) {
    std::string ok = std::string(128, '[') + std::string(128, ']');
    std::string deep = std::string(129, '[') + std::string(129, ']');
    EXPECT_TRUE(parse(ok).has_value());
    EXPECT_FALSE(parse(deep).has_value());
    EXPECT_FALSE(parse(kBom + "{}").has_value());
    // Thousands of levels in a settings file refuse the edit instead of
    // running the program out of stack.
    std::string very = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The edit itself touches only the root and never needs to go into "a", yet the depth of the
    // whole text counts. The refusal must be the ordinary Shape error, so callers need no separate
    // handling for deep files.
    auto r = upsert_member(very, {}, "k", 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), EditError::Shape);
}

// Compares whole sentences, so any rewording must be made here too. The subject is inserted as
// given, after "Your" in one text and "your" in the other, so callers pass it without an article
// or a possessive. Both texts tell the user that the file was left as it is.
TEST(JsonEditMessage, NamesTheSubject) {
    EXPECT_EQ(message(EditError::Shape, "Claude Code settings"),
              "Your Claude Code settings isn't in a shape Tolm can safely change, so it was "
              "left as it is.");
    EXPECT_EQ(message(EditError::Check, "Claude app settings"),
              "Tolm couldn't change your Claude app settings safely, so it was left as it is.");
}

}  // namespace

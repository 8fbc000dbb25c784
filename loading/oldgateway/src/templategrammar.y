/* The grammar of template files: accepts or rejects, without semantic actions. Tokens
   come from the keyword lexer (pblex_yylex) with the codes the gateway parser registers. */
%define api.prefix {gateway_yy}
%expect 1

%code provides {
int gateway_yylex(void);
void gateway_yyerror(const char* message);
}

%token T1 1
%token T2 2
%token NEWLINE 3
%token T4 4
%token WORD 5
%token T6 6
%token T7 7
%token PACKAGE 100
%token GROUP 101
%token LBRACE 102
%token RBRACE 103
%token TRANSIENT 104
%token PERSISTENT 105
%token INCLUDE 106
%token CONDITION 108
%token INT 109
%token FLOAT 110
%token DATE 111
%token ALIAS 112
%token STRING 113
%token ENUM 114
%token RELATION 115
%token RELATIONMANY 116
%token PROPAGATECOPY 117
%token PROPAGATEDELETE 118
%token EQUALS 119
%token DOT 120
%token SQUOTE 121
%token DQUOTE 122
%token REGEXP 123
%token HASH 124
%token TIME 125
%token VIRTUAL 126
%token RANGE 127
%token NOREAD 129
%token NOWRITE 130
%token LABEL 131
%token REVERSE 132
%token REPLAY_CONDITION 133
%token PARENT 134

%start template_file

%%

template_file
    : opt_blank_lines include_lines definition_blocks
    | opt_blank_lines definition_blocks
    ;
include_lines : include_line | include_lines include_line ;
include_line : HASH INCLUDE include_name line_end opt_blank_lines ;
include_name : any_token_but_newline | include_name any_token_but_newline ;
definition_blocks : definition_block | definition_blocks definition_block ;
definition_block
    : package_block line_end opt_blank_lines
    | package_block line_end CONDITION condition_clause
    | package_block line_end REPLAY_CONDITION condition_clause
    | package_block line_end CONDITION condition_clause REPLAY_CONDITION condition_clause
    | group_block line_end opt_blank_lines
    ;
condition_clause : opt_line_end quoted_text line_end opt_blank_lines ;
quoted_text : DQUOTE dq_text DQUOTE ;
package_block : PACKAGE package_head open_brace member_lines close_brace ;
group_block : GROUP group_head open_brace member_lines close_brace ;
package_head : definition_name persistence_mark opt_line_end ;
group_head : definition_name persistence_mark opt_line_end ;
definition_name : item_name ;
persistence_mark : %empty | TRANSIENT | PERSISTENT ;
open_brace : LBRACE opt_line_end ;
close_brace : RBRACE ;
member_lines : member_line | member_lines member_line ;
member_line : group_member | attribute_member | virtual_member ;
group_member : GROUP group_member_name persistence_mark line_end ;
group_member_name : item_name ;
virtual_member : VIRTUAL attribute_name EQUALS attribute_path line_end ;
attribute_path : attribute_name | attribute_path DOT attribute_name ;
attribute_member
    : numeric_attribute line_end
    | string_attribute line_end
    | relation_attribute line_end
    ;
numeric_attribute
    : numeric_type attribute_name opt_default opt_noread opt_nowrite opt_alias opt_range ;
numeric_type : INT | FLOAT | DATE | TIME ;
string_attribute
    : STRING attribute_name opt_default opt_noread opt_nowrite opt_alias opt_regexp opt_enum ;
relation_attribute
    : RELATION attribute_name opt_default opt_noread opt_nowrite opt_alias relation_target
    | RELATIONMANY attribute_name opt_default opt_noread opt_nowrite relation_target
    ;
attribute_name : item_name ;
item_name : plain_word ;
plain_word : WORD ;
value_word : plain_word | SQUOTE plain_words SQUOTE | DQUOTE plain_words DQUOTE ;
plain_words : plain_word | plain_words plain_word ;
value_item : value_word | plain_word DOT plain_word ;
opt_default : %empty | EQUALS value_item ;
opt_noread : %empty | NOREAD ;
opt_nowrite : %empty | NOWRITE ;
opt_alias
    : %empty
    | ALIAS alias_word DOT alias_word
    | ALIAS DQUOTE dq_text DQUOTE
    | ALIAS SQUOTE sq_text SQUOTE
    ;
opt_range : %empty | RANGE value_item value_item ;
opt_regexp : %empty | REGEXP regexp_text ;
regexp_text : regexp_token | regexp_text regexp_token ;
opt_enum : %empty | ENUM enum_values ;
enum_values : value_word | enum_values value_word ;
relation_target : item_name | item_name relation_options ;
relation_options : relation_option | relation_options relation_option ;
relation_option : PROPAGATECOPY | PROPAGATEDELETE | PARENT | label_option | reverse_option ;
label_option : LABEL item_name ;
reverse_option : REVERSE reverse_spec ;
reverse_spec : item_name | item_name label_option | label_option ;
dq_text : dq_token | dq_text dq_token ;
sq_text : sq_token | sq_text sq_token ;
line_end : NEWLINE ;
opt_line_end : %empty | NEWLINE ;
blank_lines : line_end | blank_lines line_end ;
opt_blank_lines : %empty | blank_lines ;

keyword
    : PACKAGE | GROUP | TRANSIENT | PERSISTENT | INCLUDE | CONDITION | INT | FLOAT | DATE
    | ALIAS | STRING | ENUM | RELATION | RELATIONMANY | PROPAGATECOPY | PROPAGATEDELETE
    | REGEXP | TIME | VIRTUAL | RANGE | NOREAD | NOWRITE | LABEL | REVERSE
    | REPLAY_CONDITION | PARENT
    ;
keychar : LBRACE | RBRACE | EQUALS | DOT | SQUOTE | DQUOTE | HASH ;
alias_word : WORD | T1 | T2 | T4 | keyword ;
any_token_but_newline : alias_word | T6 | T7 | keychar ;
regexp_token
    : WORD | T1 | T2 | T4 | T6 | T7 | keychar
    | PACKAGE | GROUP | TRANSIENT | PERSISTENT | INCLUDE | CONDITION | INT | FLOAT | DATE
    | ALIAS | STRING | RELATION | RELATIONMANY | PROPAGATECOPY | PROPAGATEDELETE
    | REGEXP | TIME | VIRTUAL | RANGE | NOREAD | NOWRITE | LABEL | REVERSE
    | REPLAY_CONDITION | PARENT
    ;
dq_token : alias_word | T6 | T7 | NEWLINE | LBRACE | RBRACE | EQUALS | DOT | SQUOTE | HASH ;
sq_token : alias_word | T6 | T7 | NEWLINE | LBRACE | RBRACE | EQUALS | DOT | DQUOTE | HASH ;

%%

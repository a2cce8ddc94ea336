#!/bin/sh
# Regenerates the ETF fixtures in etf/ with a real Erlang (Debian: erlang-base).
# The files are committed; run this only to change them.
set -eu
cd "$(dirname "$0")/etf"
erl -noshell -eval '
W = fun(Name, Term, Opts) ->
        ok = file:write_file(Name, term_to_binary(Term, [{minor_version, 1} | Opts]))
    end,
W("gateway.etf", #{op => 0, t => <<"MESSAGE_CREATE">>, s => 42,
                   d => #{<<"id">> => <<"175928847299117063">>,
                          <<"content">> => <<"h", 195, 169, "llo">>,
                          <<"tts">> => false,
                          <<"mentions">> => [],
                          <<"author">> => #{<<"id">> => 80351110224678912,
                                            <<"username">> => <<"nelly">>}}}, []),
W("integers.etf", [0, 255, 256, -1, 1 bsl 40, -(1 bsl 63), (1 bsl 64) - 1], []),
W("floats.etf", [1.5, -0.25, 3.141592653589793, 1.0e300, 0.0], []),
W("atoms.etf", [true, false, nil, hello], []),
W("lists.etf", #{empty => [], long => lists:seq(1, 300), bytes => [104, 105],
                 nested => [[1, [2, [3]]], #{}]}, []),
W("nested.etf", #{a => #{b => #{c => #{d => <<"deep">>}}}, list => [#{x => 1}, #{x => 2}]}, []),
W("compressed.etf", #{op => 0, t => <<"GUILD_CREATE">>,
                      d => [#{<<"id">> => integer_to_binary(N), <<"name">> => <<"channel">>}
                            || N <- lists:seq(1, 200)]}, [compressed]),
halt().'

#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into a directory per target,
from the cases the tests use (the splitter's and the parameter message's
tables, the layout error table, the frame reader's hostile peers, the
request message's round trips and malformed data), in each
target's input format, to be merged into fuzz/corpus/ by hand.

  fuzz/make_seeds.py OUTDIR
"""
import os
import struct
import sys

# ---- frame reader: wire bytes, then (from the back) options and piece sizes


def frame(type_, data, length=None):
    return struct.pack("=iI", type_, len(data) if length is None else length) + data


def framereader_input(wire, pieces, options=0):
    """pieces: sizes that add up to len(wire), each 1..512."""
    assert sum(pieces) == len(wire) and all(0 < p <= 512 for p in pieces)
    trailer = [options]
    for p in pieces:
        trailer += [p >> 8, p & 0xFF]
    return wire + bytes(reversed(trailer))


def whole(wire, options=0):
    pieces = []
    rest = len(wire)
    while rest:
        pieces.append(min(rest, 512))
        rest -= pieces[-1]
    return framereader_input(wire, pieces, options)


def bytewise(wire, options=0):
    return framereader_input(wire, [1] * len(wire), options)


def framereader_seeds():
    hello = frame(3, b"a||c|")
    two = frame(1, b"x|y|") + frame(-7, b"\xff\x00\x01")
    big = frame(2, bytes(range(256)) * 2)
    return {
        "one_message": whole(hello),
        "one_message_bytewise": bytewise(hello),
        "two_messages_one_piece": whole(two, options=1),
        "two_messages_split_in_header": framereader_input(two, [5, 10, len(two) - 15], options=3),
        "empty_message": whole(frame(0, b"") + frame(5, b"")),
        "cut_short_by_close": whole(frame(1, b"abc", length=10)),
        "announces_4GiB_sends_little": whole(frame(1, b"xyz", length=0xFFFFFFFF), options=2),
        "header_only_half": whole(b"\x01\x00\x00"),
        "big_then_small_with_spare": framereader_input(big + hello, [100, 400, len(big) + len(hello) - 500],
                                                       options=1),
        "small_budget": whole(two + hello, options=4),
        # A client that asks to be asked: the ask frame, its message, the go.
        "asks_first": whole(frame(-2**31, b"") + hello + frame(-2**31 + 1, b"")),
        # A message, then a header over the largest message, then more.
        "message_then_over_the_largest": whole(hello + frame(1, b"abc", length=16 * 1024 * 1024 + 1) + two),
    }

# ---- parameter message: data from the front; from the back a kind byte
# (below 0xe0: a count from -2 to 40 in the next byte)


def params_input(count, data):
    assert -2 <= count <= 40
    return data + bytes([count + 2, 0])


def params_seeds():
    cases = {  # the parameter message's read table
        "three_fields": (3, b"a|b|c|"),
        "empty_middle": (3, b"a||c|"),
        "empty_text": (2, b""),
        "count_zero": (0, b"a|b|"),
        "fewer_fields": (3, b"a|"),
        "text_after_last": (2, b"a|b"),
        "surplus_joined": (1, b"a|b|"),
        "surplus_keeps_all": (2, b"x|a||b|"),
        "surplus_empty": (1, b"||"),
        "negative_count": (-1, b"a|"),
        "bytes_unchanged": (2, b"\xff\x01|\xc3\xa4 \"q\"|"),
    }
    seeds = {name: params_input(c, d) for name, (c, d) in cases.items()}
    # kind 0xf0: a count from INT32_MIN to 4096, four bytes from the back
    seeds["large_count"] = b"a|b|" + struct.pack("<I", 4000 + 2**31) + b"\xf0"
    return seeds

# ---- request message and reply: the data itself, read as both


def u32(value):
    return struct.pack("<I", value)


def string(data):
    return u32(len(data)) + data


def request(arguments=(), cwd=b"", environment=(), startup_id=b"", token=b"", app_data=b""):
    out = b"\x01" + u32(len(arguments)) + b"".join(string(a) for a in arguments) + string(cwd)
    out += u32(len(environment)) + b"".join(string(n) + string(v) for n, v in environment)
    return out + string(startup_id) + string(token) + string(app_data)


def reply(status, text):
    return b"\x01" + struct.pack("<i", status) + string(text)


def request_seeds():
    full = request([b"--open", b"a|b", b"", b"x y"], b"/home/user/work dir",
                   [(b"PATH", b"/usr/bin:/bin"), (b"EMPTY", b""), (b"LANG", b"de_DE.UTF-8")],
                   b"demo-1234-host-_TIME5678", b"token|with|bars", b"\x00\x01\xff")
    return {  # the round trip and malformed tables of the request's tests
        "request_empty": request(),
        "request_separator_arguments": request([b"a|b", b"|", b"c"]),
        "request_empty_arguments": request([b"", b"", b""]),
        "request_every_byte": request([b"\x00", bytes(range(256))], bytes(range(256)), [(b"N\x01\xff", b"\x00")],
                                      b"\x00", b"\x00", bytes(range(256))),
        "request_full": full,
        "request_trailing_byte": full + b"\x00",
        "request_huge_count": b"\x01" + u32(0xFFFFFFFF) + b"abc",
        "request_cut_short": full[:-3],
        "request_duplicate_name": request(environment=[(b"A", b"1"), (b"B", b"2"), (b"A", b"3")]),
        "request_equals_in_name": request(environment=[(b"A=B", b"C")]),
        "request_empty_name": request(environment=[(b"", b"x")]),
        "reply_ok": reply(0, b""),
        "reply_negative": reply(-2, b"hi"),
        "reply_every_byte": reply(-2**31, bytes(range(256))),
        "reply_huge_length": b"\x01" + u32(0) + u32(0xFFFFFFFF) + b"ab",
        "reply_trailing_byte": reply(1, b"x") + b"\n",
        "wrong_version": b"\x02" + full[1:],
    }

# ---- command line: the line itself


def cmdline_seeds():
    lines = {  # the splitter's table
        "no_parameters": b"prog.exe",
        "two_parameters": b"prog.exe a b",
        "runs_of_blanks": b"prog.exe \t a  \x01\x1f b \x20",
        "byte_above_32": b"prog.exe a\x7fb \x80x",
        "quoted_program": b"\"C:\\Program Files\\p.exe\" x",
        "quoted_blank": b"p \"b c\"",
        "quote_inside_word": b"p a\"b c\"d e",
        "empty_pair_counts": b"p a \"\" \"b c\"",
        "pair_inside_word": b"p a\"\"b",
        "pair_does_not_toggle": b"p \"a\"\"b c\"",
        "triple_quote": b"p \"\"\"a b\"",
        "unterminated": b"p \"a b",
        "no_backslash_escape": b"p a\\\"b c\\\" d",
        "trailing_backslash": b"p c:\\dir\\",
        "only_blanks": b"p   ",
        "lone_pair": b"p \"\"",
        "stops_at_nul": b"p a\0b",
    }
    return lines

# ---- layout: the text; the form is TFuzzForm with fields memo (TMemo) and
# button (TButton), handlers FormCreate, ButtonClick and LinesChanged


GOOD = b"""object Form1: TFuzzForm
  Left = 597
  Height = 240
  Caption = 'Form1 ''quoted'''
  ClientWidth = 320
  OnCreate = FormCreate // a comment
  object memo: TMemo
    Left = -40
    TabOrder = 0
  end
  object button: TButton
    Caption = ''
    OnClick = ButtonClick
    TabOrder = 1
    object inner: TMemo
    end
  end
end
"""


def layout_seeds():
    def wrap(body):
        return b"object F: TFuzzForm\n" + body + b"end\n"
    return {
        "good": GOOD,
        "unknown_property": wrap(b"  object memo: TMemo\n    Colour = 3\n  end\n"),
        "unknown_class": wrap(b"\n  object memo: TNothing\n  end\n"),
        "wrong_value_type": wrap(b"  object memo: TMemo\n    Left = 'x'\n  end\n"),
        "out_of_range": wrap(b"  object memo: TMemo\n    Top = 2147483648\n  end\n"),
        "number_too_long": wrap(b"  ClientWidth = 99999999999999999999\n"),
        "missing_handler": wrap(b"  object button: TButton\n    OnClick = Nope\n  end\n"),
        "handler_wrong_shape": wrap(b"  object button: TButton\n    OnClick = LinesChanged\n  end\n"),
        "field_of_wrong_class": wrap(b"  object memo: TButton\n  end\n"),
        "duplicate_name": wrap(b"  object a: TMemo\n  end\n  object a: TMemo\n  end\n"),
        "missing_end": b"object F: TFuzzForm\n  object a: TMemo\n  end\n",
        "unterminated_string": wrap(b"  Caption = 'abc\n"),
        "bad_number": wrap(b"  object a: TMemo\n    Left = 12ab\n  end\n"),
        "wrong_root_class": b"object F: TSomething\nend\n",
        "text_after_end": b"object F: TFuzzForm\nend\nextra",
        "no_value": wrap(b"  Caption = ,\n"),
        "lone_minus": wrap(b"  Left = -\n"),
        "boolean_where_integer": wrap(b"  Left = True\n"),
    }


def main():
    out = sys.argv[1]
    for target, seeds in (("fuzz_framereader", framereader_seeds()), ("fuzz_params", params_seeds()),
                          ("fuzz_cmdline", cmdline_seeds()), ("fuzz_layout", layout_seeds()),
                          ("fuzz_request", request_seeds())):
        os.makedirs(os.path.join(out, target), exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(out, target, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()

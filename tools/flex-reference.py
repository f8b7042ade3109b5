#!/usr/bin/env python3
"""Lays out flex trees in headless Chromium and writes the boxes it finds.

Run by hand when the set of trees changes; the output is committed and the layout
test compares our engine with it, so the tests never need a browser:

    tools/flex-reference.py [--chromium chromium] [--out tests/gui/flex_reference.json]

A tree is {"name", "viewport": [w, h], "root": node}; a node is {"style": {...},
"children": [...]} or a text-like leaf {"style": {...}, "words": [count, width, line]}:
`count` unbreakable words of `width` px on lines `line` px high. Style keys are CSS
property names in camelCase, lengths in px or "N%". Every box is border-box, every
node a containing block (position: relative), as in our engine. The output adds
"box": [x, y, w, h] to each node, its border box relative to the parent's.
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

SIDES = ["Top", "Right", "Bottom", "Left"]
ALIGN = ["flex-start", "flex-end", "center", "stretch"]
JUSTIFY = ["flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"]


def box(children=None, **style):
    return {"style": style, "children": children or []}


def words(count, width, line, **style):
    return {"style": style, "words": [count, width, line]}


def tree(name, w, h, root):
    return {"name": name, "viewport": [w, h], "root": root}


def sized_root(name, w, h, children, **style):
    """The notation of the fault list: a row flex root of a fixed size."""
    return tree(name, w, h, box(children, display="flex", width=w, height=h, **style))


def flex(children=None, **style):
    return box(children, display="flex", **style)


def faults():
    return [
        sized_root("shrink weighs inner base sizes", 200, 400,
                   [flex(paddingLeft=10, width=70), flex(width=75), flex(width=75)]),
        sized_root("auto width ignores the items' flex basis", 200, 400, [flex([flex(flexBasis=25)])]),
        sized_root("auto width takes the items' width", 200, 240,
                   [flex([flex(flexGrow=1, flexBasis=0, width=40)])]),
        sized_root("auto-height column overflows a short parent", 320, 240,
                   [flex([flex([flex(height=16)], flexDirection="column")], alignItems="flex-start", height=10)]),
        sized_root("one wrapped line takes its items' size", 500, 400,
                   [flex([flex(height=40)], flexWrap="wrap", alignItems="flex-end", height=30)]),
        sized_root("percentage of a content height is auto", 320, 100,
                   [flex([flex([flex(height=24)], height="50%")], alignSelf="flex-start")]),
        sized_root("column wrap auto width holds its columns side by side", 400, 300,
                   [flex([flex(width=50, height=60), flex(width=70, height=60), flex(width=30, height=60)],
                         flexDirection="column", flexWrap="wrap", height=100)], alignItems="flex-start"),
        sized_root("minimum clamps only the hypothetical size", 500, 400,
                   [flex(minWidth=50, flexGrow=1), flex(flexGrow=2)]),
        sized_root("fit-content width is at least min-content", 100, 300,
                   [flex([words(6, 40, 10)], alignSelf="flex-start")], flexDirection="column"),
        sized_root("wrapping row fills its available width", 300, 300,
                   [flex([flex(width=120, height=10), flex(width=120, height=10), flex(width=120, height=10)],
                         flexWrap="wrap")], flexDirection="column", alignItems="flex-start"),
        sized_root("an unshrinkable item sized by its content adds its min-content", 20, 300,
                   [flex([flex(width=30), flex([flex(width=20), flex(width=30)], flexWrap="wrap", flexShrink=0)],
                         alignSelf="flex-start")]),
        sized_root("an unshrinkable item with a definite basis adds at least its basis", 20, 300,
                   [flex([flex(width=30), flex([flex(width=20), flex(width=30)], flexWrap="wrap", flexShrink=0,
                                               flexBasis=50)], alignSelf="flex-start")]),
        tree("a wrapping column's width counts its items' content minimum", 500, 400, flex(
            [flex([flex(flexBasis="50%", margin=8), flex([flex([flex(width=100, height=200)])], flexBasis="30%")],
                  flexDirection="column", flexWrap="wrap")], height=400)),
        tree("a row of fixed height sizes its stretched wrapping column by its columns", 200, 200, flex(
            [flex([flex([words(1, 20, 10), flex(margin=10)], flexDirection="column", flexWrap="wrap")], height=10)])),
        tree("a wrapping column's percentage maximum height counts in its parent's width", 200, 200, flex(
            [flex([flex([words(1, 20, 10), flex(margin=10)], flexDirection="column", flexWrap="wrap",
                        alignSelf="flex-end", maxHeight="50%")], height=10)])),
        sized_root("a content-sized wrapping row is as wide as its widest item, not its flex basis", 400, 100,
                   [flex([flex(flexBasis=25, width=200), flex(flexBasis=25, width=30)], flexWrap="wrap")],
                   alignItems="flex-start"),
        tree("an item of a wrapping column fits the width of its line", 200, 200, flex(
            [words(4, 20, 10, whiteSpace="nowrap"), words(5, 15, 16)], flexWrap="wrap", flexDirection="column",
            alignItems="center", width=60)),
        tree("a wrapping column item takes its columns at its flexed height", 200, 200, flex(
            [flex([words(1, 30, 16), flex([words(1, 20, 10), flex(flexBasis=100), words(1, 8, 12, flexBasis="50%",
                                                                                          margin=8)],
                                          flexDirection="column", flexWrap="wrap")],
                  flexDirection="column", flexWrap="wrap", height=150)])),
        tree("a wrapping column's content height is its longest column at its fixed height", 500, 400, flex(
            [flex([box(padding=10), flex(height=50), flex([box(height=50)], marginTop=12, padding=4, height=130)],
                  flexDirection="column", flexWrap="wrap", height=200)], flexDirection="column-reverse", maxHeight=60)),
        tree("a percentage height does not wrap a column's content height", 320, 240, flex(
            [flex([flex(height=200), words(1, 30, 16), words(1, 15, 12), flex([words(1, 15, 12)], padding=2)],
                  flexDirection="column-reverse", flexWrap="wrap", height="100%", flexBasis="50%")],
            flexDirection="column", height=240)),
        tree("a wrapping column's width counts only the columns its final height makes", 200, 200, flex(
            [flex([words(1, 8, 16), words(1, 15, 12), flex([words(1, 10, 12)], margin=4, padding=2)],
                  flexDirection="column-reverse", flexWrap="wrap", flexBasis=50)],
            flexDirection="column", alignItems="center")),
        tree("an indefinite flexed height leaves a wrapping column's percentages out", 400, 300, flex(
            [flex([flex(minHeight="25%"), flex(flexBasis=50), words(1, 8, 16), words(1, 20, 12)],
                  flexDirection="column", flexWrap="wrap", height=100, flexBasis="30%")],
            flexDirection="column", alignItems="flex-start")),
        tree("a wrapping row of fixed height gives its wrapping columns' percentages a height", 400, 300, flex(
            [flex([flex([flex(margin=4, height=100), words(1, 10, 10)], flexDirection="column", flexWrap="wrap",
                        height="50%")], flexWrap="wrap", height=150)])),
        tree("a column of fixed height gives its wrapping column's percentage height a height", 320, 240, flex(
            [flex([flex([words(1, 20, 10), words(1, 10, 10, margin=8), words(1, 10, 12), flex(minHeight=60),
                         flex([words(1, 10, 12)], margin=2)], flexDirection="column", flexWrap="wrap",
                        height="100%")], flexDirection="column", height=120)])),
        tree("a wrapping column of fixed height gives its wrapping column's percentage height a height", 320, 240,
             flex([flex([flex([words(1, 20, 10), words(1, 10, 10, margin=8), words(1, 10, 12), flex(minHeight=60),
                               flex([words(1, 10, 12)], margin=2)], flexDirection="column", flexWrap="wrap",
                              height="100%")], flexDirection="column", flexWrap="wrap", height=120)])),
    ]


def auto_margins():
    return [
        sized_root("automatic margins share the free space", 300, 100,
                   [flex(width=40, height=20, marginLeft="auto"), flex(width=40, height=20, marginLeft="auto",
                                                                     marginRight="auto")], justifyContent="center"),
        sized_root("automatic cross margins centre instead of stretching", 300, 100,
                   [flex(width=40, marginTop="auto", marginBottom="auto", height=20), flex(width=40, marginTop="auto")]),
        sized_root("automatic margins in a reversed column", 100, 300,
                   [flex(height=40, marginTop="auto"), flex(height=40)], flexDirection="column-reverse"),
        tree("automatic side margins centre a block", 300, 100, box([box(width=100, height=10, marginLeft="auto",
                                                                         marginRight="auto")])),
    ]


def passing_margins():
    """A block's first and last child's vertical margins meet the block's own where no
    padding, border, height, clipping or flex container separates them."""
    def leaf(**st):
        return box(height=10, **st)
    r = [
        tree("a first child's top margin passes through its block", 300, 200, box(
            [box([leaf(marginTop=20)], marginTop=5), leaf()])),
        tree("a last child's bottom margin passes through its block", 300, 200, box(
            [box([leaf(marginBottom=15)], marginBottom=5), leaf(marginTop=8)])),
        tree("margins pass through nested blocks, negative ones too", 300, 200, box(
            [leaf(marginBottom=6), box([box([leaf(marginTop=-4), leaf(marginBottom=9)], marginTop=12)],
                                       marginTop=3), leaf(marginTop=-2)])),
        tree("padding, border and clipping keep the margins inside", 300, 300, box(
            [box([leaf(marginTop=20, marginBottom=20)], paddingTop=1),
             box([leaf(marginTop=20, marginBottom=20)], borderBottomWidth=1),
             box([leaf(marginTop=20, marginBottom=20)], overflow="hidden"),
             box([leaf(marginTop=20, marginBottom=20)], display="flex", flexDirection="column")])),
        tree("a height keeps the bottom margin inside, a minimum height that sets the height drops it", 300, 300,
             box([box([leaf(marginTop=10, marginBottom=20)], height=40), leaf(),
                  box([leaf(marginTop=10, marginBottom=20)], minHeight=15), leaf(),
                  box([leaf(marginTop=10, marginBottom=20)], minHeight=5), leaf()])),
        tree("a flex container's margin passes through its block", 300, 200, box(
            [box([flex([box(width=10, height=10, marginTop=7)], marginTop=10, marginBottom=4)]), leaf(marginTop=3)])),
        tree("a percentage margin passes through, of the width it is in", 300, 200, box(
            [box([leaf(marginTop="10%")], width=100), leaf()], paddingTop=2)),
        tree("a block item of a flex container keeps its children's margins", 300, 200, flex(
            [box([leaf(marginTop=12, marginBottom=12)])], flexDirection="column")),
        tree("margins that pass through reach an absolute box's place", 300, 200, box(
            [box([leaf(marginBottom=10)]), box(position="absolute", width=5, height=5), leaf(marginTop=4)])),
    ]
    return r


def existing_cases():
    """The cases of the hand-written layout test, in this notation."""
    W, H = 800, 600
    r = []
    r.append(tree("row with gap", W, H, flex([box(width=50, height=10) for _ in range(3)], width=300, columnGap=10,
                                              rowGap=10)))
    r.append(tree("column with gap, auto height, padding", W, H, flex(
        [flex([box(height=20), box(height=30)], flexDirection="column", alignItems="flex-start", width=100,
              rowGap=5, columnGap=5, padding=4, borderWidth=1)], flexDirection="column", alignItems="flex-start")))
    r.append(tree("grow shares free space by factor", W, H, flex(
        [box(width=50, flexGrow=1), box(width=100, flexGrow=2)], width=300, height=10)))
    r.append(tree("shrink weighs factor by base size", W, H, flex(
        [box(width=150, flexShrink=1), box(width=150, flexShrink=3)], width=200, height=10)))
    r.append(tree("flex-1 items split evenly regardless of content", W, H, flex(
        [box([words(4, 10, 10)], flexGrow=1, flexShrink=1, flexBasis="0%"),
         box([words(12, 10, 10)], flexGrow=1, flexShrink=1, flexBasis="0%")], width=300)))
    r.append(tree("automatic minimum keeps unbreakable content", W, H, flex(
        [flex([words(1, 300, 20)], flexGrow=1, flexShrink=1, flexBasis="0%")], width=200)))
    r.append(tree("min-width 0 lets the item shrink", W, H, flex(
        [flex([words(1, 300, 20)], flexGrow=1, flexShrink=1, flexBasis="0%", minWidth=0)], width=200)))
    r.append(tree("overflow hidden also lets the item shrink", W, H, flex(
        [flex([words(1, 300, 20)], flexGrow=1, flexShrink=1, flexBasis="0%", overflow="hidden")], width=200)))
    r.append(tree("wrap breaks lines, row gap between lines", W, H, flex(
        [box(width=100, height=20) for _ in range(4)], flexWrap="wrap", width=250, rowGap=10, columnGap=10,
        alignContent="flex-start")))
    r.append(tree("align-self and stretch", W, H, flex(
        [box(width=10, height=20), box(width=10, height=20, alignSelf="flex-end"),
         box(width=10, height=20, alignSelf="center"), box(width=10, alignSelf="stretch")],
        alignItems="flex-start", width=100, height=100)))
    r.append(tree("justify center and space-between", W, H, flex(
        [flex([box(width=20, height=5) for _ in range(2)], justifyContent="center", width=100),
         flex([box(width=20, height=5) for _ in range(3)], justifyContent="space-between", width=100)],
        flexDirection="column")))
    r.append(tree("items centred on the cross axis", W, H, flex(
        [box(width=20, height=10), box(width=20, height=30)], alignItems="center", width=100)))
    r.append(tree("absolute children against the padding box", W, H, flex(
        [box(position="absolute", top=5, right=5, width=20, height=20),
         box(position="absolute", top=0, right=0, bottom=0, left=0),
         box(width=30, height=30),
         box(position="absolute", width=10, height=10)],
        width=200, height=100, padding=10, borderWidth=2)))
    r.append(tree("fractions of the parent", W, H, flex(
        [box([box(width="50%", height="25%")], width=400, height=200),
         box([box(width="100%", height="100%", padding="10%")], width=400, height=200)], flexDirection="column")))
    r.append(tree("rems are 16px", W, H, flex([box(width=32, height=8, marginLeft=16)])))
    r.append(tree("block children stack and fill the width", 300, H, box(
        [box(height=10), box(height=15, width=40)], padding=5)))
    r.append(tree("text wraps in a narrow column", W, H, flex(
        [flex([words(8, 25, 10)], flexDirection="column", width=100)])))
    r.append(tree("max width caps growth, the rest goes to the other item", W, H, flex(
        [box(flexGrow=1, maxWidth=50), box(flexGrow=1)], width=300, height=1)))
    r.append(tree("row reverse starts at the end", W, H, flex(
        [box(width=20, height=5), box(width=30, height=5)], flexDirection="row-reverse", width=100)))
    return r


class Generator:
    """Random trees over every layout property the style builder offers."""

    def __init__(self, seed, prefix="random", block_margins=False):
        self.rng = random.Random(seed)
        self.prefix = prefix
        # Vertical margins between the children of a block, which collapse: only where the
        # block has padding above and below and the child has content of its own.
        self.block_margins = block_margins

    def chance(self, p):
        return self.rng.random() < p

    def pick(self, xs):
        return self.rng.choice(xs)

    def length(self, small=False, percent=True):
        if percent and self.chance(0.2):
            return self.pick(["10%", "25%", "50%", "75%", "100%"])
        return self.pick([0, 5, 10, 20, 30, 45, 60, 80] if small else [10, 20, 30, 40, 50, 75, 100, 120, 150, 200])

    def spacing(self, st, prop):
        if not self.chance(0.3):
            return
        if self.chance(0.4):
            st[prop] = self.pick([2, 4, 8, 10])
        else:
            for side in SIDES:
                if self.chance(0.5):
                    name = "border%sWidth" % side if prop == "borderWidth" else prop + side
                    st[name] = self.pick([1, 3, 5, 8, 12])

    def style(self, parent_block, depth):
        st = {}
        block = self.chance(0.15)
        if not block:
            st["display"] = "flex"
            if self.chance(0.4):
                st["flexDirection"] = self.pick(["column", "column", "row-reverse", "column-reverse"])
            if self.chance(0.25):
                st["flexWrap"] = "wrap"
            if self.chance(0.35):
                st["alignItems"] = self.pick(ALIGN)
            if self.chance(0.25):
                st["alignContent"] = self.pick(ALIGN)
            if self.chance(0.35):
                st["justifyContent"] = self.pick(JUSTIFY)
            if self.chance(0.3):
                st["columnGap"] = self.pick([2, 5, 10])
            if self.chance(0.3):
                st["rowGap"] = self.pick([2, 5, 10])
        if not parent_block:
            if self.chance(0.35):
                st["flexGrow"] = self.pick([1, 1, 2, 0.5, 3])
            if self.chance(0.25):
                st["flexShrink"] = self.pick([0, 0, 2, 0.5, 3])
            if self.chance(0.25):
                st["flexBasis"] = self.pick([0, 10, 25, 50, 100, "0%", "30%", "50%"])
            if self.chance(0.25):
                st["alignSelf"] = self.pick(ALIGN)
        for prop, p in (("width", 0.35), ("height", 0.35)):
            if self.chance(p):
                st[prop] = self.length()
        for prop in ("minWidth", "minHeight", "maxWidth", "maxHeight"):
            if self.chance(0.1):
                st[prop] = self.length(small=True)
        self.spacing(st, "padding")
        self.spacing(st, "borderWidth")
        if not parent_block:
            self.spacing(st, "margin")
            if self.chance(0.1):
                for side in self.rng.sample(SIDES, self.rng.randint(1, 2)):
                    st["margin" + side] = "auto"
        elif self.chance(0.3):
            st["marginLeft"] = self.pick([3, 8, "auto"])
            st["marginRight"] = self.pick([0, 5, "auto"])
        if self.chance(0.1):
            st["overflow"] = "hidden"
        return st

    def node(self, depth, parent_block, parent_padded=False):
        vertical = parent_block and parent_padded
        if depth > 0 and self.chance(0.12):
            st = {}
            if vertical and self.chance(0.6):
                st["marginTop"], st["marginBottom"] = self.pick([0, 4, 8, 12]), self.pick([0, 3, 6, 10])
            if not parent_block and self.chance(0.4):
                st["flexGrow"] = 1
            if self.chance(0.2):
                st["whiteSpace"] = "nowrap"
            return words(self.rng.randint(1, 8), self.pick([10, 15, 20, 30]), self.pick([10, 12, 16]), **st)
        st = self.style(parent_block, depth)
        if vertical and st.get("display") == "flex" and self.chance(0.6):
            st["marginTop"], st["marginBottom"] = self.pick([0, 4, 8, 12]), self.pick([0, 3, 6, 10])
        block = st.get("display") != "flex"
        padded = self.block_margins and block and self.chance(0.7)
        if padded:
            st["paddingTop"], st["paddingBottom"] = self.pick([2, 5]), self.pick([2, 5])
        kids = []
        if depth < 4:
            n = self.rng.randint(0, 4 if depth < 3 else 2)
            kids = [self.node(depth + 1, block, padded) for _ in range(n)]
            if kids and self.chance(0.1):
                kids.insert(self.rng.randint(0, len(kids)), self.absolute())
        return {"style": st, "children": kids}

    def absolute(self):
        st = {"position": "absolute"}
        for side in ("top", "right", "bottom", "left"):
            if self.chance(0.4):
                st[side] = self.pick([0, 4, 10, "10%"])
        if self.chance(0.6):
            st["width"] = self.length()
        if self.chance(0.6):
            st["height"] = self.length()
        return {"style": st, "children": []}

    def tree(self, i):
        w, h = self.pick([(200, 200), (300, 200), (400, 300), (500, 400), (320, 240)])
        root = self.node(0, False)
        root["style"].pop("flexGrow", None)
        root["style"].pop("flexShrink", None)
        root["style"].pop("flexBasis", None)
        root["style"].pop("alignSelf", None)
        for k in [k for k in root["style"] if k.startswith("margin")]:
            del root["style"][k]
        if self.chance(0.7):
            root["style"]["width"], root["style"]["height"] = w, h
        return tree("%s %d" % (self.prefix, i), w, h, root)


class WrapGenerator(Generator):
    """Random trees of wrapping containers as the views build them: chips, cards and tag
    rows, each item often text that wraps itself, in rows and columns of definite or
    content size, with gaps, limits and percentages."""

    def __init__(self, seed):
        super().__init__(seed, "wrap")

    def text(self, **st):
        if self.chance(0.15):
            st["whiteSpace"] = "nowrap"
        return words(self.rng.randint(1, 9), self.pick([8, 10, 15, 20, 30]), self.pick([10, 12, 16]), **st)

    def limits(self, st, p):
        for prop in ("minWidth", "minHeight", "maxWidth", "maxHeight"):
            if self.chance(p):
                st[prop] = self.pick([0, 10, 20, 40, 60, 90, 120, 160, "25%", "50%", "100%"])

    def item_style(self):
        st = {}
        if self.chance(0.3):
            st["flexGrow"] = self.pick([1, 1, 2, 0.5])
        if self.chance(0.3):
            st["flexShrink"] = self.pick([0, 0, 2, 0.5, 3])
        if self.chance(0.25):
            st["flexBasis"] = self.pick([0, 10, 25, 50, 100, "0%", "30%", "50%"])
        if self.chance(0.2):
            st["alignSelf"] = self.pick(ALIGN)
        if self.chance(0.25):
            st["margin"] = self.pick([2, 4, 8])
        return st

    def chip(self):
        st = self.item_style()
        st.update(display="flex", padding=self.pick([0, 2, 4, 6]))
        if self.chance(0.3):
            st["borderWidth"] = 1
        if self.chance(0.3):
            st["flexDirection"] = "column"
        self.limits(st, 0.1)
        return {"style": st, "children": [self.text()]}

    def sized(self):
        st = self.item_style()
        st["display"] = "flex"
        for prop in ("width", "height"):
            if self.chance(0.6):
                st[prop] = self.pick([10, 20, 30, 45, 60, 80, 100, 150, "10%", "25%", "50%"])
        self.limits(st, 0.12)
        if self.chance(0.1):
            st["overflow"] = "hidden"
        return {"style": st, "children": []}

    def container(self, depth):
        st = {"display": "flex", "flexWrap": "wrap"}
        if self.chance(0.5):
            st["flexDirection"] = self.pick(["column", "column", "row-reverse", "column-reverse"])
        for prop, choices in (("alignItems", ALIGN), ("alignContent", ALIGN), ("justifyContent", JUSTIFY)):
            if self.chance(0.3):
                st[prop] = self.pick(choices)
        if self.chance(0.5):
            st["columnGap"] = self.pick([2, 4, 5, 10])
        if self.chance(0.5):
            st["rowGap"] = self.pick([2, 4, 5, 10])
        for prop in ("width", "height"):
            if self.chance(0.4):
                st[prop] = self.pick([60, 100, 120, 150, 200, 250, "50%", "100%"])
        self.limits(st, 0.1)
        if self.chance(0.3):
            st["padding"] = self.pick([2, 4, 8])
        if self.chance(0.15):
            st["borderWidth"] = self.pick([1, 3])
        kids = []
        for _ in range(self.rng.randint(1, 7)):
            r = self.rng.random()
            if r < 0.3:
                kids.append(self.text(**self.item_style()))
            elif r < 0.6:
                kids.append(self.chip())
            elif r < 0.85 or depth >= 2:
                kids.append(self.sized())
            else:
                inner = self.container(depth + 1)
                inner["style"].update(self.item_style())
                kids.append(inner)
        return {"style": st, "children": kids}

    def tree(self, i):
        w, h = self.pick([(200, 200), (300, 200), (400, 300), (320, 240)])
        root = self.container(0)
        if self.chance(0.5):
            # Inside a plain row or column, as a page holds its tag rows.
            outer = {"display": "flex"}
            if self.chance(0.5):
                outer["flexDirection"] = "column"
            if self.chance(0.4):
                outer["alignItems"] = self.pick(ALIGN)
            if self.chance(0.7):
                outer["width"], outer["height"] = w, h
            root["style"].update(self.item_style())
            root["style"].pop("margin", None)
            root = {"style": outer, "children": [root]}
        elif self.chance(0.5):
            root["style"]["width"], root["style"]["height"] = w, h
        return tree("%s %d" % (self.prefix, i), w, h, root)


PAGE = r"""<!doctype html>
<html><head><meta charset="utf-8"><style>
* { box-sizing: border-box; margin: 0; padding: 0; border: 0 solid black; position: relative; }
body { font-size: 0; line-height: 0; }
.word { display: inline-block; vertical-align: top; }
.frame { position: relative; overflow: hidden; }
.frame > div { display: flow-root; }  /* the root is a window: no margin passes out of it */
</style></head><body><pre id="out"></pre><script>
const TREES = %s;
function px(v) { return typeof v === "number" ? v + "px" : v; }
function make(node) {
  const el = document.createElement("div");
  const st = node.style || {};
  for (const [k, v] of Object.entries(st)) {
    if (k === "whiteSpace") continue;
    el.style[k] = (typeof v === "number" && !["flexGrow", "flexShrink"].includes(k)) ? px(v) : String(v);
  }
  if (node.words) {
    const [count, width, line] = node.words;
    if (st.whiteSpace) el.style.whiteSpace = st.whiteSpace;
    for (let i = 0; i < count; i++) {
      if (i) el.appendChild(document.createTextNode("\u200b"));
      const w = document.createElement("span");
      w.className = "word";
      w.style.width = px(width);
      w.style.height = px(line);
      el.appendChild(w);
    }
  } else {
    for (const c of node.children || []) el.appendChild(make(c));
  }
  node.el = el;
  return el;
}
const frames = [];
for (const t of TREES) {
  const frame = document.createElement("div");
  frame.className = "frame";
  frame.style.width = px(t.viewport[0]);
  frame.style.height = px(t.viewport[1]);
  frame.appendChild(make(t.root));
  document.body.appendChild(frame);
  frames.push(frame);
}
function collect(node, parentEl) {
  const r = node.el.getBoundingClientRect(), p = parentEl.getBoundingClientRect();
  const hidden = getComputedStyle(node.el).display === "none";
  node.box = hidden ? null : [r.left - p.left, r.top - p.top, r.width, r.height];
  const el = node.el;
  delete node.el;
  for (const c of node.children || []) collect(c, el);
  if (hidden) for (const c of node.children || []) c.box = null;
}
TREES.forEach((t, i) => collect(t.root, frames[i]));
document.getElementById("out").textContent = JSON.stringify(TREES);
</script></body></html>
"""


def render(trees, chromium):
    with tempfile.TemporaryDirectory() as tmp:
        page = os.path.join(tmp, "trees.html")
        with open(page, "w") as f:
            f.write(PAGE % json.dumps(trees))
        out = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + os.path.join(tmp, "profile"),
             "--virtual-time-budget=5000", "--dump-dom", "file://" + page],
            check=True, capture_output=True, text=True).stdout
    start = out.index('<pre id="out">') + len('<pre id="out">')
    text = out[start:out.index("</pre>", start)]
    text = text.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')
    return json.loads(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--chromium", default="chromium")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "tests", "gui",
                                                  "flex_reference.json"))
    ap.add_argument("--random", type=int, default=300, help="how many random trees")
    ap.add_argument("--seed", type=int, default=24)
    ap.add_argument("--wrapping", type=int, default=300, help="how many random wrapping trees")
    args = ap.parse_args()
    gen = Generator(args.seed)
    blocks = Generator(args.seed + 1, "block", block_margins=True)
    wraps = WrapGenerator(args.seed + 2)
    trees = (faults() + auto_margins() + passing_margins() + existing_cases() + [gen.tree(i) for i in range(args.random)] +
             [blocks.tree(i) for i in range(args.random // 6)] + [wraps.tree(i) for i in range(args.wrapping)])
    result = render(trees, args.chromium)
    version = subprocess.run([args.chromium, "--version"], capture_output=True, text=True).stdout.strip()
    with open(args.out, "w") as f:
        f.write('{"browser": %s, "trees": [\n' % json.dumps(version))
        f.write(",\n".join(json.dumps(t, separators=(",", ":")) for t in result))
        f.write("\n]}\n")
    boxes = 0

    def count(n):
        nonlocal boxes
        boxes += n.get("box") is not None
        for c in n.get("children", []):
            count(c)
    for t in result:
        count(t["root"])
    print("%d trees, %d boxes -> %s" % (len(result), boxes, args.out), file=sys.stderr)


if __name__ == "__main__":
    main()

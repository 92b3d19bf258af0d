"""The peers' command line, read alike by both: ROUNDS and any number of --layout X Y CHANNELS."""


def read(args):
    """Returns (rounds, layouts) from the arguments after the script's name."""
    args = list(args)
    layouts = []
    while "--layout" in args:
        at = args.index("--layout")
        layouts.append(tuple(int(v) for v in args[at + 1:at + 4]))
        del args[at:at + 4]
    rounds = max(4, int(args[0])) if args else 20
    return rounds, layouts

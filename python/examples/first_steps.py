import vorlanix

points = vorlanix.start("R", 200)  # the command's random start, (200, 2) angles
result = vorlanix.minimize(points, "H")  # what `Vorlanix 200 H prr RSSEARCH R` does
print(result)
stats = vorlanix.stats(result.x, svg="c200.svg")  # and the picture of its Voronoi cells
print("energy H:", stats.energy["H"])
print("neighbour counts:", stats.neighbour_counts)
vorlanix.write("c200.txt", result.x)  # the command's file format

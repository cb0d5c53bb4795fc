import vorlanix

points = vorlanix.to_xyz(vorlanix.start("R", 200))  # the command's random start, as unit vectors
result = vorlanix.relax(points, "C")  # L-BFGS on the Thomson problem's energy, the sum of 1/d
print(result)
stats = vorlanix.stats(result.x, svg="c200.svg")  # with the picture of the Voronoi cells
print("energy C:", result.energy, " energy H:", vorlanix.energy(result.x, "H"))
print("neighbour counts:", stats.neighbour_counts)
vorlanix.write("c200.txt", result.x)  # a configuration file, as the command writes them
